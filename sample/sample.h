/* What the sample program and the tests that run it share. */
#ifndef SAMPLE_H
#define SAMPLE_H

typedef unsigned int u32;

/* The frames it draws before it exits by itself, and its exit value when Start is pressed. */
#define SAMPLE_FRAMES 120
#define SAMPLE_START_EXIT 1

/* The rate of the sound it plays at start (a sound processor pitch of 0x800). */
#define SAMPLE_SOUND_RATE 24000

/* The exit value of a run that drew the frames, the stick moved in `moved` of them. */
u32 sample_checksum(u32 frames, u32 moved);

#endif
