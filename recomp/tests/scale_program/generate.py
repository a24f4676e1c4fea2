#!/usr/bin/env python3
"""Writes the scale program: a C program of many varied functions (loops, switches, calls through
tables of function pointers, tail calls, static helpers, 64-bit and float arithmetic) whose compiled
code is about the size of the game's. The output depends only on the arguments, so every build
produces the same program.

usage: generate.py <output dir> <files> <functions per file> <seed>
Writes scale.h, scale_000.c ... and main.c into the output dir.
"""
import os
import random
import sys


class Writer:
    def __init__(self, rng, file_index, count, earlier_entries):
        self.rng = rng
        self.k = file_index
        self.count = count
        self.earlier = earlier_entries  # global int(int) functions of earlier files
        self.lines = []
        self.int_funcs = []  # (name, is_static) of int f(int) functions defined so far
        self.globals = []  # global int(int) functions of this file

    def name(self, i):
        return f"f{self.k:03d}_{i:03d}"

    def callee(self):
        """An int(int) function defined earlier, so the call graph has no cycle."""
        r = self.rng
        pool = self.int_funcs
        if self.earlier and (not pool or r.random() < 0.25):
            return r.choice(self.earlier)
        if pool:
            return r.choice(pool)[0]
        return None

    def const(self, lo=1, hi=0x7FFF):
        return self.rng.randint(lo, hi)

    def big_const(self):
        return f"0x{self.rng.getrandbits(32):08X}u"

    def expr(self, v, depth=0):
        """A random integer expression of the variable v (and the file's data)."""
        r = self.rng
        kind = r.randrange(9 if depth < 2 else 5)
        if kind == 0:
            return f"({v} + {self.const()})"
        if kind == 1:
            return f"({v} ^ {self.big_const()})"
        if kind == 2:
            return f"({v} * {self.const(3, 255)})"
        if kind == 3:
            return f"(({v} << {r.randint(1, 9)}) | ((u32){v} >> {r.randint(10, 24)}))"
        if kind == 4:
            return f"(data_{self.k:03d}[({v}) & 63] + {v})"
        if kind == 5:
            return f"({self.expr(v, depth + 1)} - {self.expr(v, depth + 1)})"
        if kind == 6:
            return f"(({v} & {self.const()}) ? {self.expr(v, depth + 1)} : {self.expr(v, depth + 1)})"
        if kind == 7:
            return f"(bytes_{self.k:03d}[({v}) & 255] ^ {self.expr(v, depth + 1)})"
        c = self.callee()
        if c:
            return f"{c}({self.expr(v, depth + 1)})"
        return f"({v} - {self.const()})"

    def emit(self, text):
        self.lines.append(text)

    # One function of each shape; all take and give int so they can call one another.

    def loop_function(self, name):
        r = self.rng
        n = r.randint(4, 24)
        body = []
        for _ in range(r.randint(2, 6)):
            body.append(f"        s = {self.expr('s')} + p[i & 63];")
            if r.random() < 0.4:
                body.append(f"        if (s & {self.const()}) p[(i + {r.randint(1, 7)}) & 63] ^= s;")
        self.emit(f"{{\n    int *p = data_{self.k:03d};\n    int s = x;\n"
                  f"    for (int i = 0; i < {n}; ++i) {{\n" + "\n".join(body) + "\n    }\n    return s;\n}")

    def switch_function(self, name):
        r = self.rng
        cases = r.randint(6, 40)
        base = r.choice([0, 0, 0, 1, 3, 10])
        out = [f"{{\n    switch ((x & {(1 << (cases - 1).bit_length()) - 1}) + {base}) {{"]
        for c in range(base, base + cases):
            if r.random() < 0.1:
                continue  # a hole in the case values: the table sends it to the default
            out.append(f"    case {c}: return {self.expr('x')};")
        out.append(f"    default: return x - {self.const()};\n    }}\n}}")
        self.emit("\n".join(out))

    def table_function(self, name):
        r = self.rng
        pool = [f for f, _ in self.int_funcs] + self.earlier
        size = r.randint(3, 12)
        entries = [r.choice(pool) for _ in range(size)]
        const = "const " if r.random() < 0.7 else ""
        # The table lives in data (read-only or writable): code pointers the program keeps as values.
        self.lines.insert(len(self.lines) - 1,
                          f"static int (*{const}table_{name}[{size}])(int) = {{{', '.join(entries)}}};")
        self.emit(f"{{\n    int s = 0;\n    for (int i = 0; i < {r.randint(1, 4)}; ++i)\n"
                  f"        s += table_{name}[(u32)(x + i) % {size}u](x ^ i);\n    return s + {self.const()};\n}}")

    def tail_function(self, name):
        a, b = self.callee(), self.callee()
        self.emit(f"{{\n    x = {self.expr('x')};\n    if (x & {self.const()})\n        return {a}(x);\n"
                  f"    return {b}(x >> 1);\n}}")

    def wide_function(self, name):
        r = self.rng
        steps = []
        for _ in range(r.randint(2, 6)):
            op = r.randrange(5)
            if op == 0:
                steps.append(f"        a = a + (b >> {r.randint(1, 40)}) + 0x{r.getrandbits(48):X}ull;")
            elif op == 1:
                steps.append(f"        b ^= a << {r.randint(1, 40)};")
            elif op == 2:
                steps.append(f"        a = a * {r.randint(3, 999)}ull;")
            elif op == 3:
                steps.append(f"        b = (b >> {r.randint(1, 63)}) | (b << {r.randint(1, 20)});")
            else:
                steps.append(f"        if ((s64)a < (s64)b) a -= b; else b += (u64)(s64)(int)a;")
        self.emit(f"{{\n    u64 a = (u64)(s64)x * 0x9E3779B97F4A7C15ull, b = wide_{self.k:03d} ^ (u64)x;\n"
                  f"    for (int i = 0; i < {r.randint(2, 9)}; ++i) {{\n" + "\n".join(steps) +
                  f"\n    }}\n    wide_{self.k:03d} = a;\n    return (int)(a ^ (b >> 32));\n}}")

    def float_function(self, name):
        r = self.rng
        steps = []
        for _ in range(r.randint(2, 5)):
            steps.append(r.choice([
                f"        f = f * {r.uniform(0.5, 1.5):.4f}f + g;",
                f"        g = g - f * {r.uniform(0.1, 0.9):.4f}f;",
                f"        if (f > g) f = g * 0.5f; else g = f + {r.uniform(1, 9):.3f}f;",
                f"        f = f / (g * g + 1.0f);",
            ]))
        self.emit(f"{{\n    float f = (float)(x & 1023), g = floats_{self.k:03d}[x & 15];\n"
                  f"    for (int i = 0; i < {r.randint(2, 8)}; ++i) {{\n" + "\n".join(steps) +
                  f"\n    }}\n    floats_{self.k:03d}[x & 15] = g;\n    return (int)f + (int)g;\n}}")

    def memory_function(self, name):
        r = self.rng
        self.emit(f"{{\n    unsigned char *b = bytes_{self.k:03d};\n    short *h = (short *)data_{self.k:03d};\n"
                  f"    for (int i = 0; i < {r.randint(4, 32)}; ++i) {{\n"
                  f"        b[(x + i) & 255] = (unsigned char)(b[(x * {r.randint(3, 17)} + i) & 255] + i);\n"
                  f"        h[(x ^ i) & 127] += (short)(b[i & 255] << {r.randint(1, 7)});\n    }}\n"
                  f"    return h[x & 127] + b[x & 255];\n}}")

    def file(self):
        r = self.rng
        k = self.k
        self.emit('#include "scale.h"\n')
        self.emit(f"int data_{k:03d}[64] = {{{', '.join(str(r.randint(-999, 999)) for _ in range(64))}}};")
        self.emit(f"unsigned char bytes_{k:03d}[256];")
        self.emit(f"float floats_{k:03d}[16] = {{{', '.join(f'{r.uniform(-9, 9):.3f}f' for _ in range(16))}}};")
        self.emit(f"u64 wide_{k:03d} = 0x{r.getrandbits(64):X}ull;\n")
        shapes = [self.loop_function, self.switch_function, self.switch_function, self.table_function,
                  self.tail_function, self.wide_function, self.float_function, self.memory_function]
        for i in range(self.count):
            name = self.name(i)
            shape = r.choice(shapes)
            if shape in (self.table_function, self.tail_function) and len(self.int_funcs) < 2:
                shape = self.loop_function
            is_static = r.random() < 0.3
            # Static helpers stay apart from inlining so they remain functions of their own.
            prefix = "static __attribute__((noinline)) int" if is_static else "int"
            self.emit(f"{prefix} {name}(int x)")
            shape(name)
            self.emit("")
            self.int_funcs.append((name, is_static))
            if not is_static:
                self.globals.append(name)
        # The file's entry runs a few of its functions; main calls every entry.
        calls = [f for f, _ in r.sample(self.int_funcs, min(8, len(self.int_funcs)))]
        self.emit(f"int run_{k:03d}(int x)\n{{\n" + "".join(f"    x ^= {c}(x);\n" for c in calls) +
                  "    return x;\n}")
        return "\n".join(self.lines) + "\n"


def main():
    out, files, per_file, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    os.makedirs(out, exist_ok=True)
    rng = random.Random(seed)
    earlier = []
    declarations = []
    texts = {}
    for k in range(files):
        w = Writer(random.Random(rng.getrandbits(64)), k, per_file, list(earlier))
        texts[f"scale_{k:03d}.c"] = w.file()
        # Later files may call a few global functions of this one.
        exported = w.globals[:: max(1, len(w.globals) // 6)]
        earlier.extend(exported)
        declarations.extend(f"int {f}(int x);" for f in exported)
        declarations.append(f"int run_{k:03d}(int x);")
    texts["scale.h"] = ("typedef unsigned int u32;\ntypedef unsigned long long u64;\ntypedef long long s64;\n" +
                        "\n".join(declarations) + "\n")
    texts["main.c"] = ('#include "scale.h"\n\nint main(void)\n{\n    int x = 1;\n' +
                       "".join(f"    x = run_{k:03d}(x);\n" for k in range(files)) + "    return x & 0x7FFFFFFF;\n}\n")
    for name, text in texts.items():
        path = os.path.join(out, name)
        # Unchanged files keep their time stamps, so a rerun rebuilds nothing.
        try:
            with open(path) as f:
                if f.read() == text:
                    continue
        except FileNotFoundError:
            pass
        with open(path, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
