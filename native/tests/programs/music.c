/* Plays music as the game does: finds a file on the disc through the search server, sends the streaming
   module a list that sets a sound address, points slot 0 at the file and starts the music on voice 46,
   then polls the module's status with empty lists until the music's records are gone. Exits with 7, or
   with 99, 98 or 97 when a bind or the search was not answered. */
typedef unsigned int u32;
typedef unsigned short u16;

/* The game's SIF RPC library at its hooked addresses (given to the linker). */
void SifBindRpc(u32* client, u32 server, int mode);
void SifCallRpc(u32* client, u32 function, int mode, void* send, u32 send_size, void* receive,
                u32 receive_size, void (*end)(void*), void* argument);

static u32 search_client[16] __attribute__((aligned(64)));
static u32 stream_client[16] __attribute__((aligned(64)));
static u32 record[75] __attribute__((aligned(64)));
static u32 reply[72] __attribute__((aligned(64)));
static u16 list[2048] __attribute__((aligned(64)));

static u32 at;

static void word(u32 w) {
    list[at++] = (u16)w;
}

static void send_list(u32 commands) {
    list[0] = (u16)commands;
    SifCallRpc(stream_client, 0, 0, list, sizeof list, reply, sizeof reply, 0, 0);
}

int main(void) {
    const char path[] = "\\KVXQOR\\IRX243\\VSSVER.SCC;1";
    SifBindRpc(search_client, 0x80000597, 0);
    if (search_client[9] == 0)
        return 99;
    SifBindRpc(stream_client, 0x12345, 0);
    if (stream_client[9] == 0)
        return 98;
    for (u32 i = 0; i < sizeof path; ++i)
        ((char*)record)[36 + i] = path[i];
    SifCallRpc(search_client, 0, 0, record, sizeof record, reply, 16, 0, 0);
    if (reply[0] == 0)
        return 97;
    const u32 sector = record[0], size = record[1];

    at = 1;
    word(28), word(3), word(0), word(0), word(0x1000);
    word(30), word(8), word(0), word(sector >> 16), word(sector), word(size >> 16), word(size), word(0),
        word(0), word(0);
    word(1), word(5), word(0), word(46), word(0x3FFF), word(0x3FFF), word(4096);
    send_list(3);
    while (reply[0] != 0)
        send_list(0);
    return 7;
}
