/* Saves through the memory card's RPC server as the game does: binds a client to it, makes a save
   directory, writes a file with head bytes, lists it with a wildcard, reads it back, changes directory
   and deletes it. Exits with 0x10000 plus the sum of the bytes read back, or with the number of the step
   that answered wrongly (99: the bind was not answered). */
typedef unsigned int u32;

/* The game's SIF RPC library at its hooked addresses (given to the linker). */
void SifBindRpc(u32* client, u32 server, int mode);
void SifCallRpc(u32* client, u32 function, int mode, void* send, u32 send_size, void* receive,
                u32 receive_size, void (*end)(void*), void* argument);

static u32 client[16] __attribute__((aligned(64)));
static u32 request[272] __attribute__((aligned(64)));
static int reply[4] __attribute__((aligned(64)));
static unsigned char data[64] __attribute__((aligned(64)));
static unsigned char table[4 * 64] __attribute__((aligned(64)));
static char previous[1024] __attribute__((aligned(64)));

static void start(const char* path) {
    for (u32 i = 0; i < sizeof request / 4; ++i)
        request[i] = 0;
    char* at = (char*)request + 20;
    while ((*at++ = *path++) != 0)
        ;
}

static int call(u32 function) {
    SifCallRpc(client, function, 0, request, sizeof request, reply, sizeof reply, 0, 0);
    return reply[0];
}

int main(void) {
    SifBindRpc(client, 0x80000400, 0);
    if (client[9] == 0)
        return 99;

    start("/BASAVE");
    request[2] = 0x40; /* make a directory */
    if (call(2) != 0)
        return 1;

    start("/BASAVE/DATA");
    request[2] = 0x600; /* create, truncate */
    const int fd = call(2);
    if (fd <= 0)
        return 2;

    const char* payload = "payload!";
    for (int i = 0; i < 8; ++i)
        data[i] = (unsigned char)payload[i];
    start("");
    request[0] = (u32)fd;
    request[3] = 8;          /* bytes from the buffer */
    request[5] = 4;          /* head bytes */
    request[6] = (u32)data;  /* the buffer */
    request[8] = 0x44414548; /* "HEAD" */
    if (call(6) != 12)
        return 3;
    start("");
    request[0] = (u32)fd;
    if (call(3) != 0)
        return 4;

    start("/BASAVE/D*");
    request[3] = 4;
    request[4] = (u32)table;
    if (call(13) != 1 || table[32] != 'D' || table[35] != 'A' || table[36] != 0)
        return 5;

    start("/BASAVE/DATA");
    const int again = call(2);
    if (again <= 0)
        return 6;
    for (int i = 0; i < 64; ++i)
        data[i] = 0;
    start("");
    request[0] = (u32)again;
    request[3] = 64;
    request[6] = (u32)data;
    const int read = call(5);
    if (read != 12)
        return 7;
    u32 sum = 0;
    for (int i = 0; i < read; ++i)
        sum += data[i];
    start("");
    request[0] = (u32)again;
    call(3);

    start("/BASAVE");
    request[4] = (u32)previous;
    if (call(12) != 0 || previous[0] != '/' || previous[1] != 0)
        return 8;
    start("DATA"); /* relative to /BASAVE */
    if (call(15) != 0)
        return 9;
    start("/BASAVE");
    if (call(15) != 0)
        return 10;
    return (int)(0x10000 + sum);
}
