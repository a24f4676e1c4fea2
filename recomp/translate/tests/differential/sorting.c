/* Sorting: quicksort, merge sort, heap sort, shell sort and insertion sort, and a generic sort that
   compares through a function pointer; each result is checked and hashed. */
#include "program.h"

/* Runs five sorts over the same pseudo-random numbers and emits an order flag and a hash for each
   result, then sorts 600 keyed records in both directions and emits a hash for each. The numbers
   in source are generated once and stay unchanged. Each sort works in place on data, so
   copy_source must run before it, or it would get input that is already sorted. The seeds are
   fixed, so the input does not vary between runs. */
#define COUNT 3000

static uint32_t source[COUNT], data[COUNT], scratch[COUNT];

static void fill(uint32_t seed) {
    uint32_t state = seed;
    for (uint32_t i = 0; i < COUNT; ++i)
        source[i] = xorshift32(&state) % 100000u;
}

static void copy_source(void) {
    for (uint32_t i = 0; i < COUNT; ++i)
        data[i] = source[i];
}

static void report(const uint32_t* v, uint32_t n) {
    uint32_t sorted = 1, hash = 2166136261u;
    for (uint32_t i = 0; i < n; ++i) {
        /* The test of i comes first because v[i - 1] would wrap to a huge index at 0. Equal
           neighbours count as sorted. */
        if (i > 0 && v[i - 1] > v[i])
            sorted = 0;
        hash = fnv1a32_u32(hash, v[i]);
    }
    put_u32(sorted);
    put_u32(hash);
}

static void quicksort(uint32_t* v, int32_t lo, int32_t hi) {
    while (lo < hi) {
        /* The pivot is kept by value, since the swaps below may move its element. Adding half the
           distance to lo avoids the overflow that lo + hi could reach. */
        uint32_t pivot = v[lo + (hi - lo) / 2];
        int32_t i = lo, j = hi;
        while (i <= j) {
            /* Both scans stop at values equal to the pivot, so the pivot itself or an element
               already swapped ends them without a bounds check. */
            while (v[i] < pivot)
                ++i;
            while (v[j] > pivot)
                --j;
            if (i <= j) {
                uint32_t t = v[i];
                v[i] = v[j];
                v[j] = t;
                ++i;
                --j;
            }
        }
        /* Recurse into the smaller part, loop over the larger one. */
        if (j - lo < hi - i) {
            /* Here lo..j holds values up to the pivot and i..hi values from the pivot up. {3, 1,
               2} has pivot 1 and becomes {1, 3, 2} with i = 1 and j = 0, so only 1..2 is left to
               sort. */
            quicksort(v, lo, j);
            lo = i;
        } else {
            quicksort(v, i, hi);
            hi = j;
        }
    }
}

static void merge_sort(uint32_t* v, uint32_t* tmp, uint32_t n) {
    if (n < 2)
        return;
    uint32_t half = n / 2;
    merge_sort(v, tmp, half);
    /* Both halves may use the same tmp, because each call has copied its result back to v before
       it returns. */
    merge_sort(v + half, tmp, n - half);
    uint32_t i = 0, j = half, k = 0;
    /* On a tie the left half goes first, which keeps equal values in order. */
    while (i < half && j < n)
        tmp[k++] = v[i] <= v[j] ? v[i++] : v[j++];
    while (i < half)
        tmp[k++] = v[i++];
    while (j < n)
        tmp[k++] = v[j++];
    for (k = 0; k < n; ++k)
        v[k] = tmp[k];
}

static void sift_down(uint32_t* v, uint32_t root, uint32_t n) {
    for (;;) {
        uint32_t child = 2 * root + 1;
        if (child >= n)
            return;
        if (child + 1 < n && v[child] < v[child + 1])
            ++child;
        if (v[root] >= v[child])
            return;
        uint32_t t = v[root];
        v[root] = v[child];
        v[child] = t;
        root = child;
    }
}

static void heap_sort(uint32_t* v, uint32_t n) {
    /* The test precedes the decrement, so i runs from n / 2 - 1 down to 0. Elements from n / 2 on
       have no children and are heaps already. */
    for (uint32_t i = n / 2; i-- > 0;)
        sift_down(v, i, n);
    for (uint32_t end = n; end-- > 1;) {
        uint32_t t = v[0];
        v[0] = v[end];
        v[end] = t;
        /* The largest value now sits at v[end]. Passing end as the size keeps it out of the
           remaining heap. */
        sift_down(v, 0, end);
    }
}

static void shell_sort(uint32_t* v, uint32_t n) {
    /* The last gap must be 1: that pass is a plain insertion sort and guarantees the order. */
    static const uint32_t gaps[] = {701, 301, 132, 57, 23, 10, 4, 1};
    for (uint32_t g = 0; g < sizeof gaps / sizeof gaps[0]; ++g) {
        uint32_t gap = gaps[g];
        for (uint32_t i = gap; i < n; ++i) {
            uint32_t t = v[i], j = i;
            for (; j >= gap && v[j - gap] > t; j -= gap)
                v[j] = v[j - gap];
            v[j] = t;
        }
    }
}

static void insertion_sort(uint32_t* v, uint32_t n) {
    for (uint32_t i = 1; i < n; ++i) {
        uint32_t t = v[i], j = i;
        for (; j > 0 && v[j - 1] > t; --j)
            v[j] = v[j - 1];
        v[j] = t;
    }
}

/* Records sorted by key through a comparison function; equal keys keep their order (a stable
   insertion sort), which the hash of the indices shows. */
struct Record {
    uint16_t key;
    uint16_t index;
};

typedef int32_t (*Compare)(const struct Record*, const struct Record*);

static int32_t by_key(const struct Record* a, const struct Record* b) {
    /* Both keys are 16 bits wide, so the signed difference cannot overflow. */
    return (int32_t)a->key - (int32_t)b->key;
}

static int32_t by_key_descending(const struct Record* a, const struct Record* b) {
    return (int32_t)b->key - (int32_t)a->key;
}

static struct Record records[600];

__attribute__((noinline)) static void sort_records(struct Record* r, uint32_t n, Compare compare) {
    for (uint32_t i = 1; i < n; ++i) {
        struct Record t = r[i];
        uint32_t j = i;
        for (; j > 0 && compare(&r[j - 1], &t) > 0; --j)
            r[j] = r[j - 1];
        r[j] = t;
    }
}

void program_main(void) {
    fill(12345);
    copy_source();
    quicksort(data, 0, COUNT - 1);
    report(data, COUNT);
    copy_source();
    merge_sort(data, scratch, COUNT);
    report(data, COUNT);
    copy_source();
    heap_sort(data, COUNT);
    report(data, COUNT);
    copy_source();
    shell_sort(data, COUNT);
    report(data, COUNT);
    copy_source();
    /* Only the first 800 elements are sorted, so the report must stop there too. */
    insertion_sort(data, 800);
    report(data, 800);

    static const Compare compares[] = {by_key, by_key_descending};
    for (uint32_t c = 0; c < 2; ++c) {
        uint32_t state = 777 + c;
        for (uint32_t i = 0; i < 600; ++i) {
            records[i].key = (uint16_t)(xorshift32(&state) % 50);
            records[i].index = (uint16_t)i;
        }
        sort_records(records, 600, compares[c]);
        uint32_t hash = 2166136261u;
        /* The key fills the upper half of the hashed word and the index the lower: key 3 with
           index 5 gives 0x00030005. */
        for (uint32_t i = 0; i < 600; ++i)
            hash = fnv1a32_u32(hash, (uint32_t)records[i].key << 16 | records[i].index);
        put_u32(hash);
    }
}
