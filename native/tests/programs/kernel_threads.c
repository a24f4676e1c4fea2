/* Two threads of equal priority take turns through two semaphores, each folding its turns into a
   checksum; the main thread sleeps until the last turn wakes it, and returns the checksum for Exit. */
typedef unsigned int u32;

struct ThreadParam {
    u32 attr;
    void (*entry)(void *);
    void *stack;
    u32 stack_size;
    void *gp;
    int priority;
    u32 option;
};

struct SemaParam {
    int count;
    int max;
    int initial;
    int waiting;
    u32 attr;
    u32 option;
};

int CreateThread(struct ThreadParam *param);
int StartThread(int id, void *arg);
void ExitThread(void);
int GetThreadId(void);
int SleepThread(void);
int WakeupThread(int id);
int CreateSema(struct SemaParam *param);
int SignalSema(int id);
int WaitSema(int id);

#define ROUNDS 10
#define WORKER_PRIORITY 5
#define STACK_SIZE 0x1000

extern char _gp[];

static char stacks[2][STACK_SIZE] __attribute__((aligned(16)));
static int turn_of[2]; /* the semaphore each worker waits on */
static int main_thread;
static u32 checksum = 17;
static int turns;

static void worker(void *arg) {
    const int me = (int)arg;
    for (int i = 0; i < ROUNDS; ++i) {
        WaitSema(turn_of[me]);
        checksum = checksum * 31 + (u32)(GetThreadId() * 1000 + me * 100 + i);
        ++turns;
        SignalSema(turn_of[1 - me]);
    }
    if (turns == 2 * ROUNDS)
        WakeupThread(main_thread);
    ExitThread();
}

int main(void) {
    struct SemaParam first = {0, 1, 1, 0, 0, 0};
    struct SemaParam second = {0, 1, 0, 0, 0, 0};
    turn_of[0] = CreateSema(&first);
    turn_of[1] = CreateSema(&second);
    main_thread = GetThreadId();
    for (int i = 0; i < 2; ++i) {
        struct ThreadParam p = {0, worker, stacks[i], STACK_SIZE, _gp, WORKER_PRIORITY, 0};
        StartThread(CreateThread(&p), (void *)i);
    }
    SleepThread();
    return (int)(checksum & 0x7FFFFFFF);
}
