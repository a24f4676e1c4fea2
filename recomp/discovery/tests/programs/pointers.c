/* Code pointers kept as values: tables of functions in read-only and in writable data, a structure of
   callbacks, and static functions that are only ever called through such a pointer. */
typedef unsigned int u32;

volatile u32 sink;

static u32 op_add(u32 a, u32 b) { return a + b; }
static u32 op_sub(u32 a, u32 b) { return a - b; }
static u32 op_mul(u32 a, u32 b) { return a * b; }
static u32 op_xor(u32 a, u32 b) { return a ^ b; }

static u32 (*const fixed_ops[4])(u32, u32) = {op_add, op_sub, op_mul, op_xor};

static u32 shift_left(u32 a, u32 b) { return a << (b & 31); }
static u32 shift_right(u32 a, u32 b) { return a >> (b & 31); }

u32 (*changing_ops[2])(u32, u32) = {shift_left, shift_right};

struct handlers {
    void (*start)(u32);
    u32 (*step)(u32);
    void (*stop)(void);
};

static void on_start(u32 x) { sink = x; }
static u32 on_step(u32 x) { return x * 2654435761u + sink; }
static void on_stop(void) { sink = 0; }

static const struct handlers handlers = {on_start, on_step, on_stop};

__attribute__((noinline)) u32 apply_all(u32 x) {
    for (u32 i = 0; i < 4; ++i)
        x = fixed_ops[i](x, i + 1);
    for (u32 i = 0; i < 2; ++i)
        x = changing_ops[i](x, i + 3);
    return x;
}

__attribute__((noinline)) u32 run_handlers(const struct handlers *h, u32 x) {
    h->start(x);
    for (u32 i = 0; i < 3; ++i)
        x = h->step(x);
    h->stop();
    return x;
}

int main(void) {
    changing_ops[1] = sink ? shift_left : shift_right;
    u32 r = apply_all(sink) + run_handlers(&handlers, sink);
    return (int)(r & 0x7FFFFFFF);
}
