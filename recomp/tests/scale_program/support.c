/* The one libgcc helper the scale program needs: the R5900 has no 64-bit multiply, and Debian's
   libgcc for this target cannot be linked with R5900 code. */
typedef unsigned int u32;
typedef unsigned long long u64;

u64 __muldi3(u64 a, u64 b) {
    u32 al = (u32)a, ah = (u32)(a >> 32), bl = (u32)b, bh = (u32)(b >> 32);
    return (u64)al * bl + ((u64)(al * bh + ah * bl) << 32);
}
