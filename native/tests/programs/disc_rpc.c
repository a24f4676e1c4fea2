/* Reads one disc file three ways, as the game does: it finds the file through the search server,
   reads part of it with sceOpen, lseek and read, then reads its sectors through the read server and a
   read chain; one call runs an end function of its own. Exits with a checksum of all bytes read. */
#include "kernel_calls.h"

#define SEARCH_SERVER 0x80000597u
#define READ_SERVER 0x80000595u
#define STATUS_SERVER 0x80000593u
#define SECTOR 2048
#define END_ARGUMENT 0x1234ABCDu

struct Client {
    u32 words[10]; /* the server pointer at +36 */
};

/* Hooked game functions, defined at their addresses when linked. */
int sif_bind_rpc(struct Client* client, u32 server, int mode);
void sif_init_rpc(int mode);
int sce_open(const char* name, int mode);
int sce_close(int fd);
int sce_lseek(int fd, int offset, int whence);
int sce_read(int fd, void* buffer, int count);
/* disc_rpc_calls.s */
int call_rpc(const u32* words);
void end_function(u32 argument);

u32 rpc_caller_sp;
u32 end_seen[3]; /* argument, sp, runs */

struct Results {
    u32 init_flag;
    u32 status_disc_type;
    u32 found, sector, size;
    u32 fd, position, read;
    u32 end_argument, end_sp, caller_sp, end_runs;
};
struct Results results __attribute__((section(".results")));

static struct Client search_client, read_client, status_client;
static u32 record[75];
static u32 reply[4];
static u32 request[64 * 3 + 5];
static unsigned char by_file[3 * SECTOR];
static unsigned char by_read[3 * SECTOR];
static unsigned char by_chain[3 * SECTOR];

static u32 checksum(u32 h, const unsigned char* p, u32 n) {
    for (u32 i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

static void bind(struct Client* client, u32 server) {
    sif_bind_rpc(client, server, 0);
    while (((volatile struct Client*)client)->words[9] == 0) {
    }
}

static void rpc(struct Client* client, u32 function, void* send, u32 send_size, void* receive,
                u32 receive_size, void (*end)(u32), u32 argument) {
    u32 words[9] = {(u32)client, function, 0, (u32)send, send_size, (u32)receive, receive_size, (u32)end, argument};
    call_rpc(words);
}

int main(void) {
    const char path[] = "\\KVXQOR\\ZZDATA.BIN;1";
    sif_init_rpc(0);
    results.init_flag = *(volatile u32*)0x00327F7C;
    bind(&search_client, SEARCH_SERVER);
    bind(&read_client, READ_SERVER);
    bind(&status_client, STATUS_SERVER);

    rpc(&status_client, 3, 0, 0, reply, 16, 0, 0);
    results.status_disc_type = reply[0];

    for (u32 i = 0; i < sizeof path; ++i)
        ((char*)record)[36 + i] = path[i];
    rpc(&search_client, 0, record, sizeof record, reply, 16, 0, 0);
    results.found = reply[0];
    results.sector = record[0];
    results.size = record[1];

    int fd = sce_open("cdrom0:\\KVXQOR\\ZZDATA.BIN;1", 1);
    results.fd = (u32)fd;
    results.position = (u32)sce_lseek(fd, SECTOR + 100, 0);
    results.read = (u32)sce_read(fd, by_file, sizeof by_file);
    sce_close(fd);

    /* Sectors 1 to 3 of the file, with an end function of its own. */
    request[0] = results.sector + 1;
    request[1] = 3;
    request[2] = (u32)by_read;
    rpc(&read_client, 1, request, 12, reply, 16, end_function, END_ARGUMENT);
    results.end_argument = end_seen[0];
    results.end_sp = end_seen[1];
    results.end_runs = end_seen[2];
    results.caller_sp = rpc_caller_sp;

    /* Sectors 4 and 5, then sector 0, through a chain. */
    u32 chain[] = {results.sector + 4, 2, (u32)by_chain, results.sector, 1, (u32)by_chain + 2 * SECTOR, 0xFFFFFFFFu};
    for (u32 i = 0; i < sizeof chain / 4; ++i)
        request[i] = chain[i];
    rpc(&read_client, 15, request, sizeof request, reply, 16, 0, 0);

    u32 h = 2166136261u;
    h = checksum(h, by_file, sizeof by_file);
    h = checksum(h, by_read, sizeof by_read);
    h = checksum(h, by_chain, sizeof by_chain);
    return (int)(h & 0x7FFFFFFF);
}
