/* Starts a VIF1 chain (an upload, an unpack, a microprogram start, a MARK and a code with the IRQ bit, a
   DIRECT packet; with TRANSLATED_MICROCODE the upload is a microprogram that .vutext holds too) and a GIF chain (a PACKED packet) from its data, as a game does, and exits with a bit
   for each channel whose D_STAT bit was set. */
#include "kernel_calls.h"

#define REG(address) (*(volatile u32*)(address))
#define D1_CHCR 0x10009000
#define D1_TADR 0x10009030
#define D2_CHCR 0x1000A000
#define D2_TADR 0x1000A030
#define D_STAT 0x1000E010
#define CHAIN_START (0x100 | 1 << 2 | 1) /* STR, source chain, to the device */
#define CNT(qwc) ((qwc) | 1 << 28)
#define END (7 << 28)

#ifdef TRANSLATED_MICROCODE
/* iaddiu vi1, vi0, 5 with the E bit, and its delay pair: the program's .vutext holds the same MPG, so
   the package translates it. */
#define MICROCODE 0x10010005, 0x400002FF, 0x8000033C, 0x000002FF
__attribute__((section(".vutext"), used)) static const u32 vutext[] = {0, 0x4A020000, MICROCODE};
#define UPLOAD 0x4A020000, MICROCODE /* MPG of two doublewords at 0 */
#define UPLOAD_PADDING 0
#else
#define UPLOAD 0x4A010000, 0xAAAA0001, 0xAAAA0002 /* MPG of one doubleword at 0 */
#define UPLOAD_PADDING 0, 0, 0
#endif

static u32 vif_chain[] __attribute__((aligned(16))) = {
    CNT(6), 0, 0, 0,
    0x01000101, /* STCYCL CL 1 WL 1 */
    UPLOAD,
    0x6C010010, /* UNPACK V4-32 of one vector at 0x10 */
    1, 2, 3, 4,
    0x14000000, /* MSCAL 0 */
    0x87004242, /* MARK 0x4242, IRQ set */
    0x80000000, /* NOP, IRQ set */
    UPLOAD_PADDING,
    0x50000002, /* DIRECT of two quadwords: an A+D packet */
    0x00008001, 0x10000000, 0x0000000E, 0, /* tag: NLOOP 1, EOP, NREG 1, A+D */
    0x00001234, 0, 0x4C, 0,
    END, 0, 0, 0,
};

static u32 gif_chain[] __attribute__((aligned(16))) = {
    CNT(3), 0, 0, 0,
    0x00008001, 0x20000000, 0x00000051, 0, /* tag: NLOOP 1, EOP, NREG 2, RGBAQ then XYZ2 */
    0x10, 0x20, 0x30, 0x40,
    0x100, 0x200, 0x300, 0,
    END, 0, 0, 0,
};

int main(void) {
    REG(D1_TADR) = (u32)vif_chain;
    REG(D1_CHCR) = CHAIN_START;
    REG(D2_TADR) = (u32)gif_chain;
    REG(D2_CHCR) = CHAIN_START;
    u32 stat = REG(D_STAT);
    return (stat & 2 ? 1 : 0) | (stat & 4 ? 2 : 0);
}
