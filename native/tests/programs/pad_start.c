/* Reads the controller as the game does: binds a client to the pad server, opens port 0 on a data area
   and reads the newest frame of the area until Start is pressed. Exits with that frame's frame word, or
   with 99 when the bind was not answered and 98 when the open was not. */
typedef unsigned int u32;

/* The game's SIF RPC library at its hooked addresses (given to the linker). */
void SifBindRpc(u32* client, u32 server, int mode);
void SifCallRpc(u32* client, u32 function, int mode, void* send, u32 send_size, void* receive,
                u32 receive_size, void (*end)(void*), void* argument);

static u32 client[16] __attribute__((aligned(64)));
static u32 request[8] __attribute__((aligned(64)));
static u32 reply[8] __attribute__((aligned(64)));
/* Two frames of 64 bytes: the frame word at +0, the buttons (active low) at +10 and +11. */
static volatile unsigned char area[256] __attribute__((aligned(64)));

static u32 frame_word(u32 frame) {
    const volatile unsigned char* at = area + 64 * frame;
    return at[0] | at[1] << 8 | at[2] << 16 | (u32)at[3] << 24;
}

int main(void) {
    SifBindRpc(client, 0x80000100, 0);
    if (client[9] == 0)
        return 99;
    request[0] = 1; /* open */
    request[1] = 0; /* port 0 */
    request[4] = (u32)area;
    SifCallRpc(client, 1, 0, request, sizeof request, reply, sizeof reply, 0, 0);
    if (reply[3] != 1)
        return 98;
    for (;;) {
        const u32 newest = frame_word(1) > frame_word(0) ? 1 : 0;
        const u32 word = frame_word(newest);
        if ((area[64 * newest + 10] & 0x08) == 0 && word == frame_word(newest))
            return (int)word;
    }
}
