/* The kernel calls of the runtime's test programs (kernel_calls.s). */
typedef unsigned int u32;

struct ThreadParam {
    u32 status;
    void (*entry)(void*);
    void* stack;
    u32 stack_size;
    void* gp;
    u32 priority;
};

struct SemaParam {
    u32 count;
    u32 max;
    u32 initial;
};

typedef int (*Handler)(int cause, void* argument);

int AddIntcHandler(int cause, Handler handler, int next, void* argument);
int AddDmacHandler(int channel, Handler handler, int next, void* argument);
int EnableIntc(int cause);
int EnableDmac(int channel);
int CreateThread(struct ThreadParam* param);
int StartThread(int thread, void* argument);
int RotateThreadReadyQueue(int priority);
int GetThreadId(void);
int SleepThread(void);
/* The handlers of these programs call this to end the main thread's SleepThread, with an id the
   main thread took from GetThreadId before it added them. */
int iWakeupThread(int thread);
void* EndOfHeap(void);
int CreateSema(struct SemaParam* param);
int WaitSema(int sema);
int SetSyscall(int number, void (*handler)(void));
int GameCall(void);

/* Only the symbol's address matters: it is the global pointer value for ThreadParam's gp, not an
   array to read. */
extern char _gp[];
