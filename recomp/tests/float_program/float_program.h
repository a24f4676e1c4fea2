/* Float kernels built twice from one source: for the R5900 (translated and run through the bench)
 * and for the host, run in the runtime's floating-point mode. Both must write the same words. */
#ifndef QOR_FLOAT_PROGRAM_H
#define QOR_FLOAT_PROGRAM_H

#ifdef __cplusplus
extern "C" {
#endif

/* The words that float_program writes at most. */
#define FLOAT_PROGRAM_WORDS 256

/* Runs every kernel `rounds` times (at least once) and writes its results to out; returns the
 * number of words written. */
unsigned float_program(unsigned* out, int rounds);

#ifdef __cplusplus
}
#endif

#endif
