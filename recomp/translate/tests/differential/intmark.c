/* A CoreMark-class integer workload, written for the speed bench and also one of the differential set:
   on 2 KiB of working data, every iteration runs linked-list work (find, reverse, merge sort by two
   keys), small-matrix work (add and multiply by a constant, by a vector, by a matrix, bit fields of the
   products) and a state machine that classifies the numbers of a text, and folds every result into a
   CRC-16. Each iteration changes the data a little, so no result can be computed once. */
#include "program.h"

/* Sets up a list, two matrices and a text in one static byte array, then runs list_bench,
   matrix_bench and state_bench on them in a fixed order for every iteration. Each kernel takes its
   own previous CRC as the starting value, so a difference in one iteration carries into the later
   ones, and program_main folds the three into a fourth. The init functions must run first, because
   they set the pointers into the array. The matrix and text kernels undo their changes before they
   return, while the list keeps its new links and one data word is altered per iteration. */
#define ITERATIONS 3000
#define WORK_BYTES 2000u

/* The working area, shared by the three kernels as CoreMark shares its buffer. */
static uint8_t work[WORK_BYTES] __attribute__((aligned(8)));

/* CRC-16 (polynomial 0xA001, reflected), bit by bit, as the reference benchmark computes it. */
static uint16_t crc8(uint8_t data, uint16_t crc) {
    for (int i = 0; i < 8; ++i) {
        /* Compares the lowest bit of the data with the lowest bit of the CRC; the polynomial is
           applied only when they differ. */
        uint8_t x16 = (uint8_t)((data & 1) ^ ((uint8_t)crc & 1));
        data >>= 1;
        if (x16 == 1) {
            /* The XOR comes before the shift, so 0x4002 becomes 0x2001, and setting the top bit
               afterwards completes 0xA001. */
            crc ^= 0x4002;
            crc >>= 1;
            crc |= 0x8000;
        } else {
            crc >>= 1;
        }
    }
    return crc;
}

/* Feeds the low byte first, so the result does not depend on the byte order of the machine. */
static uint16_t crc16(uint16_t value, uint16_t crc) {
    crc = crc8((uint8_t)value, crc);
    return crc8((uint8_t)(value >> 8), crc);
}

/* Still a 16-bit CRC, in spite of the name: it takes a 32-bit value, low half first. */
static uint16_t crc32v(uint32_t value, uint16_t crc) {
    crc = crc16((uint16_t)value, crc);
    return crc16((uint16_t)(value >> 16), crc);
}

/* ---- Linked lists ---- */

struct ListData {
    int16_t data;
    int16_t idx;
};

struct ListNode {
    struct ListNode* next;
    struct ListData* info;
};

typedef int32_t (*ListCompare)(const struct ListData*, const struct ListData*, int16_t);

/* A cheap pure function of the data word, whose result depends on the low bits (a small "kernel"
   as the reference benchmark runs one per compared element). */
static int16_t calc_data(int16_t value, int16_t seed) {
    int16_t kind = (value >> 7) & 1;
    if (kind)
        return value & 0x7F;
    /* The mask keeps the result in 0 to 127, also for a negative seed. With value 0x0105 and seed
       2 this gives 5 * 2 + 32 = 42. */
    int16_t result = (int16_t)(((value & 7) * seed + (value >> 3)) & 0x7F);
    return result;
}

/* Both operands lie in 0 to 127, so the difference cannot overflow. */
static int32_t compare_data(const struct ListData* a, const struct ListData* b, int16_t seed) {
    return calc_data(a->data, seed) - calc_data(b->data, seed);
}

static int32_t compare_idx(const struct ListData* a, const struct ListData* b, int16_t seed) {
    (void)seed;
    return a->idx - b->idx;
}

/* The sign of wanted->idx picks the key: zero or more searches by idx, negative searches by the
   low byte of data. In the second case wanted->data must be in 0 to 255 to match at all. The
   result is null when no node matches. */
static struct ListNode* list_find(struct ListNode* list, const struct ListData* wanted) {
    if (wanted->idx >= 0) {
        while (list && list->info->idx != wanted->idx)
            list = list->next;
    } else {
        while (list && (list->info->data & 0xFF) != wanted->data)
            list = list->next;
    }
    return list;
}

static struct ListNode* list_reverse(struct ListNode* list) {
    struct ListNode* done = 0;
    while (list) {
        struct ListNode* next = list->next;
        list->next = done;
        done = list;
        list = next;
    }
    return done;
}

/* A bottom-up merge sort of a singly linked list, without recursion. */
static struct ListNode* list_sort(struct ListNode* list, ListCompare compare, int16_t seed) {
    /* size is the length of the runs that are already sorted; each pass merges neighbouring pairs
       of runs and doubles it. For 40 nodes the passes make 20, 10, 5, 3, 2 and 1 merges, and the
       last one ends the sort. The list must hold at least one node, because tail is written
       through after the pass. */
    int32_t size = 1;
    for (;;) {
        struct ListNode* p = list;
        struct ListNode* tail = 0;
        int32_t merges = 0;
        list = 0;
        while (p) {
            ++merges;
            struct ListNode* q = p;
            int32_t psize = 0;
            /* Walks q to the start of the second run and counts the first, which may be shorter
               than size at the end of the list. */
            for (int32_t i = 0; i < size && q; ++i) {
                ++psize;
                q = q->next;
            }
            /* An upper limit only: the second run may be shorter or empty, which is why the loop
               also tests q. */
            int32_t qsize = size;
            while (psize > 0 || (qsize > 0 && q)) {
                struct ListNode* e;
                if (psize == 0) {
                    e = q;
                    q = q->next;
                    --qsize;
                } else if (qsize == 0 || !q || compare(p->info, q->info, seed) <= 0) {
                    /* Equal elements are taken from the first run, which keeps the sort stable. */
                    e = p;
                    p = p->next;
                    --psize;
                } else {
                    e = q;
                    q = q->next;
                    --qsize;
                }
                if (tail)
                    tail->next = e;
                else
                    list = e;
                tail = e;
            }
            /* q has moved past both runs and stands at the first node not yet merged. */
            p = q;
        }
        /* The last node taken may still point to a node that now comes before it, so without this
           the list could become a cycle. */
        tail->next = 0;
        if (merges <= 1)
            return list;
        size *= 2;
    }
}

#define LIST_NODES 40

/* Sorting and reversing relink these nodes only; the ListData records they point to stay in place. */
static struct ListNode nodes[LIST_NODES];
static struct ListData* list_items; /* in the working area */

static struct ListNode* list_init(uint32_t seed) {
    list_items = (struct ListData*)work;
    for (uint32_t i = 0; i < LIST_NODES; ++i) {
        uint32_t pat = (seed ^ (i * 0x9E37u)) & 0xFFFFu;
        /* The low byte is the node number, which makes it a unique key for list_find, and the mask
           0x7F00 leaves the sign bit clear. */
        list_items[i].data = (int16_t)((pat & 0x7F00) | (i & 0xFF));
        /* 37 and 40 have no common factor, so the idx values are 0 to 39 in mixed order, each
           once: 0, 37, 34 and so on. */
        list_items[i].idx = (int16_t)((i * 37u) % LIST_NODES);
        nodes[i].info = &list_items[i];
        nodes[i].next = i + 1 < LIST_NODES ? &nodes[i + 1] : 0;
    }
    return &nodes[0];
}

/* Takes the list by address because reversing and sorting change its head, and the caller needs
   the new head for the next iteration. */
static uint16_t list_bench(struct ListNode** list, int16_t seed, uint16_t crc) {
    int32_t found = 0, missed = 0;
    for (int16_t i = 0; i < 12; ++i) {
        struct ListData wanted;
        /* Odd rounds search by data, even ones by idx. The modulus is larger than the list so that
           a lookup can fail: i = 6 asks for idx 42, which no node has. */
        wanted.idx = (int16_t)(i & 1 ? -1 : (i * 7) % (LIST_NODES + 8));
        wanted.data = (int16_t)((i * 11 + seed) & 0xFF);
        struct ListNode* hit = list_find(*list, &wanted);
        *list = list_reverse(*list);
        if (hit) {
            ++found;
            /* Moves the found node's successor to the front, as the reference benchmark does. */
            if (hit->next) {
                /* The list has just been reversed, so this successor is the node that stood before
                   the hit during the search. It goes in directly behind the head, and *list itself
                   does not change. If the hit is the head, the order stays the same. */
                struct ListNode* moved = hit->next;
                hit->next = moved->next;
                moved->next = (*list)->next;
                (*list)->next = moved;
            }
        } else {
            ++missed;
            /* A miss still adds bit 8 of the head's data, so the count depends on the list order
               and on the changing data. */
            found += (*list)->info->data >> 8 & 1;
        }
    }
    *list = list_sort(*list, compare_data, seed);
    uint16_t sorted_crc = crc;
    for (struct ListNode* p = *list; p; p = p->next)
        sorted_crc = crc16((uint16_t)p->info->data, sorted_crc);
    *list = list_sort(*list, compare_idx, seed);
    /* The idx values are distinct, so the list leaves every call in the same idx order, whatever
       order the first sort produced. */
    for (struct ListNode* p = *list; p; p = p->next)
        sorted_crc = crc16((uint16_t)p->info->idx, sorted_crc);
    return crc16((uint16_t)(found * 4 - missed), sorted_crc);
}

/* ---- Matrices ---- */

#define MATRIX_N 12

typedef int16_t MatrixElement;
typedef int32_t MatrixResult;

static MatrixElement* matrix_a;
static MatrixElement* matrix_b;
static MatrixResult matrix_c[MATRIX_N * MATRIX_N];

static void matrix_init(uint32_t seed) {
    /* The list data takes the first 160 bytes (40 records of 4). The two matrices fill bytes 512
       to 1087, and the text starts at 1200, so the areas do not overlap. */
    matrix_a = (MatrixElement*)(work + 512);
    matrix_b = matrix_a + MATRIX_N * MATRIX_N;
    /* xorshift32 never leaves a state of zero, so the lowest bit is forced on. */
    uint32_t state = seed | 1;
    for (uint32_t i = 0; i < MATRIX_N * MATRIX_N; ++i) {
        matrix_a[i] = (MatrixElement)(xorshift32(&state) & 0x3FF);
        /* Elements of matrix_b run from -512 to 511 and those of matrix_a from 0 to 1023, which
           keeps the sums of 12 products well inside 32 bits. */
        matrix_b[i] = (MatrixElement)((xorshift32(&state) & 0x3FF) - 0x200);
    }
}

/* A sum over the products with a threshold that the values cross now and then, so that the branch
   is not predictable. */
static int16_t matrix_sum(const MatrixResult* c, MatrixResult clip) {
    MatrixResult sum = 0, previous = 0;
    int16_t result = 0;
    for (uint32_t i = 0; i < MATRIX_N * MATRIX_N; ++i) {
        MatrixResult v = c[i];
        /* When the running sum passes clip it adds 10 and starts again from zero; otherwise a rise
           over the previous value adds 1. With clip 15, the values 10, 8, 3 give 1 + 10 + 0 = 11. */
        sum += v;
        if (sum > clip) {
            result += 10;
            sum = 0;
        } else {
            result += v > previous ? 1 : 0;
        }
        previous = v;
    }
    return result;
}

static void matrix_add_const(MatrixElement* a, MatrixElement value) {
    for (uint32_t i = 0; i < MATRIX_N * MATRIX_N; ++i)
        a[i] += value;
}

static void matrix_mul_const(MatrixResult* c, const MatrixElement* a, MatrixElement value) {
    for (uint32_t i = 0; i < MATRIX_N * MATRIX_N; ++i)
        c[i] = (MatrixResult)a[i] * (MatrixResult)value;
}

static void matrix_mul_vector(MatrixResult* c, const MatrixElement* a, const MatrixElement* b) {
    for (uint32_t i = 0; i < MATRIX_N; ++i) {
        MatrixResult sum = 0;
        for (uint32_t j = 0; j < MATRIX_N; ++j)
            sum += (MatrixResult)a[i * MATRIX_N + j] * (MatrixResult)b[j];
        c[i] = sum;
    }
}

static void matrix_mul_matrix(MatrixResult* c, const MatrixElement* a, const MatrixElement* b) {
    for (uint32_t i = 0; i < MATRIX_N; ++i)
        for (uint32_t j = 0; j < MATRIX_N; ++j) {
            MatrixResult sum = 0;
            for (uint32_t k = 0; k < MATRIX_N; ++k)
                sum += (MatrixResult)a[i * MATRIX_N + k] * (MatrixResult)b[k * MATRIX_N + j];
            c[i * MATRIX_N + j] = sum;
        }
}

static void matrix_mul_bitfields(MatrixResult* c, const MatrixElement* a, const MatrixElement* b) {
    for (uint32_t i = 0; i < MATRIX_N; ++i)
        for (uint32_t j = 0; j < MATRIX_N; ++j) {
            MatrixResult sum = 0;
            for (uint32_t k = 0; k < MATRIX_N; ++k) {
                MatrixResult t = (MatrixResult)a[i * MATRIX_N + k] * (MatrixResult)b[k * MATRIX_N + j];
                /* Multiplies bits 2 to 5 of the product by bits 5 to 11, so bit 5 counts in both.
                   For t = 100 that is 9 * 3 = 27. */
                sum += ((t >> 2) & 0xF) * ((t >> 5) & 0x7F);
            }
            c[i * MATRIX_N + j] = sum;
        }
}

static uint16_t matrix_bench(int16_t seed, uint16_t crc) {
    /* The cast through uint16_t keeps a negative seed from giving a negative limit. Seed 0x66
       gives 0x66F. */
    MatrixResult clip = (MatrixResult)((uint32_t)(uint16_t)seed << 4 | 0xF);
    MatrixElement value = (MatrixElement)(seed & 0x1F);
    matrix_add_const(matrix_a, value);
    matrix_mul_const(matrix_c, matrix_a, value);
    crc = crc16((uint16_t)matrix_sum(matrix_c, clip), crc);
    /* Writes only the first 12 results, with the first row of matrix_b as the vector. matrix_sum
       still reads all 144, so the rest come from the multiplication by a constant above, and the
       order of these calls is part of the result. */
    matrix_mul_vector(matrix_c, matrix_a, matrix_b);
    crc = crc16((uint16_t)matrix_sum(matrix_c, clip), crc);
    matrix_mul_matrix(matrix_c, matrix_a, matrix_b);
    crc = crc16((uint16_t)matrix_sum(matrix_c, clip), crc);
    matrix_mul_bitfields(matrix_c, matrix_a, matrix_b);
    crc = crc16((uint16_t)matrix_sum(matrix_c, clip), crc);
    /* Takes back the addition from the start, so matrix_a is the same for every iteration. */
    matrix_add_const(matrix_a, (MatrixElement)-value);
    return crc;
}

/* ---- State machine ---- */

enum State { start, invalid, s1, s2, integer, floating, exponent, scientific, state_count };

static int is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

/* Reads one comma-separated token from *text and says what kind of number it is; counts the
   transitions out of each state. */
static enum State next_state(uint8_t** text, uint32_t* transitions) {
    uint8_t* p = *text;
    enum State state = start;
    /* Scanning stops right after the character that makes the state invalid, and the next call
       goes on from there, inside the same token. "T0.3e-1F," therefore takes three calls, ending
       in invalid at T, invalid at F and start at the comma. */
    for (; *p && state != invalid; ++p) {
        uint8_t c = *p;
        if (c == ',') {
            /* Steps over the comma by hand, because break skips the loop's own increment. */
            ++p;
            break;
        }
        switch (state) {
        case start:
            if (is_digit(c))
                state = integer;
            else if (c == '+' || c == '-')
                state = s1;
            else if (c == '.')
                state = floating;
            else {
                state = invalid;
                /* A token refused at its first character counts twice, here and under start. */
                ++transitions[invalid];
            }
            ++transitions[start];
            break;
        case s1:
            if (is_digit(c)) {
                state = integer;
                ++transitions[s1];
            } else if (c == '.') {
                state = floating;
                ++transitions[s1];
            } else {
                state = invalid;
                ++transitions[s1];
            }
            break;
        case integer:
            if (c == '.') {
                state = floating;
                ++transitions[integer];
            } else if (!is_digit(c)) {
                state = invalid;
                ++transitions[integer];
            }
            break;
        case floating:
            if (c == 'E' || c == 'e') {
                state = s2;
                ++transitions[floating];
            } else if (!is_digit(c)) {
                state = invalid;
                ++transitions[floating];
            }
            break;
        case s2:
            if (c == '+' || c == '-') {
                state = exponent;
                ++transitions[s2];
            } else {
                state = invalid;
                ++transitions[s2];
            }
            break;
        case exponent:
            if (is_digit(c)) {
                state = scientific;
                ++transitions[exponent];
            } else {
                state = invalid;
                ++transitions[exponent];
            }
            break;
        case scientific:
            if (!is_digit(c)) {
                state = invalid;
                ++transitions[invalid];
            }
            break;
        default:
            break;
        }
    }
    *text = p;
    return state;
}

static const char* const numbers[] = {"5012", "1234", "-874", "+122", "35.54", ".1234", "-110.700", "+0.64",
                                      "5.500e+3", "-.123e-2", "-87e+832", "+0.6e-12", "T0.3e-1F", "-T.T++Tq",
                                      "1T3.4e4z", "34.0e-T^"};

#define TEXT_BYTES 480u

static uint8_t* text;
static uint32_t text_length;

static void text_init(void) {
    text = work + 1200;
    uint32_t at = 0, n = 0;
    /* The longest string has 8 characters, so with its comma it needs 9 bytes. Starting no later
       than 467 leaves room for it and for the closing zero. */
    while (at + 12 < TEXT_BYTES) {
        const char* s = numbers[n++ % (sizeof numbers / sizeof numbers[0])];
        while (*s)
            text[at++] = (uint8_t)*s++;
        text[at++] = ',';
    }
    text[at] = 0;
    text_length = at;
}

static uint16_t state_bench(int16_t seed, uint16_t crc) {
    uint32_t final_counts[state_count] = {0}, transitions[state_count] = {0};
    uint8_t* p = text;
    while (*p)
        ++final_counts[next_state(&p, transitions)];
    /* Corrupts some characters (never into a comma or the end) and scans again, then puts them back. */
    uint32_t step = (uint32_t)(seed & 0xF) + 5;
    /* The top bit is always set, and the text is ASCII, so a changed character can become neither
       a comma nor zero. The second loop therefore picks the same positions, and the same XOR
       restores them. That needs step and flip to stay unchanged between the two loops. */
    uint8_t flip = (uint8_t)(0x80 | (seed & 0x1F));
    for (uint32_t i = 0; i < text_length; i += step)
        if (text[i] != ',')
            text[i] ^= flip;
    p = text;
    while (*p)
        ++final_counts[next_state(&p, transitions)];
    for (uint32_t i = 0; i < text_length; i += step)
        if (text[i] != ',')
            text[i] ^= flip;
    /* Both arrays hold the totals of the two scans together, the plain one and the corrupted one. */
    for (uint32_t s = 0; s < state_count; ++s) {
        crc = crc32v(final_counts[s], crc);
        crc = crc32v(transitions[s], crc);
    }
    return crc;
}

void program_main(void) {
    struct ListNode* list = list_init(0x3415u);
    matrix_init(0x66u);
    text_init();
    uint16_t crc = 0, list_crc = 0, matrix_crc = 0, state_crc = 0;
    for (uint32_t i = 0; i < ITERATIONS; ++i) {
        /* Outgrows 16 bits during the run and wraps: i = 1127 gives 32785, stored as -32751. The
           kernels therefore have to accept negative seeds. */
        int16_t seed = (int16_t)(i * 0x1D + 0x66);
        list_crc = list_bench(&list, seed, list_crc);
        matrix_crc = matrix_bench(seed, matrix_crc);
        state_crc = state_bench(seed, state_crc);
        crc = crc16(list_crc, crc);
        crc = crc16(matrix_crc, crc);
        crc = crc16(state_crc, crc);
        /* Some of the working data changes with every iteration. */
        list_items[i % LIST_NODES].data ^= (int16_t)(crc & 0x7F00);
    }
    put_u32(list_crc);
    put_u32(matrix_crc);
    put_u32(state_crc);
    put_u32(crc);
}
