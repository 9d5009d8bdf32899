/* The plan of one faulted run and its tally, shared by the preloaded fault
 * library (fault_shim.c) in every process of the run and the driver that
 * reads the outcome. The tally lives in a small file that each process maps
 * shared, so the driver's own calls and those of an ffmpeg child count on
 * one line. C, since the fault library is plain C. */
#ifndef ZOR_TESTS_FAULTS_FAULT_BOARD_H
#define ZOR_TESTS_FAULTS_FAULT_BOARD_H

/* Environment of a faulted run. */
#define ZOR_FAULT_BOARD "ZOR_FAULT_BOARD"     /* the tally file */
#define ZOR_FAULT_PREFIX "ZOR_FAULT_PREFIX"   /* only paths under this folder count */
#define ZOR_FAULT_PROGRAM "ZOR_FAULT_PROGRAM" /* only processes of this program name count */
#define ZOR_FAULT_KINDS "ZOR_FAULT_KINDS"     /* "all", "write" or "flush" */
#define ZOR_FAULT_AT "ZOR_FAULT_AT"           /* the counted call (from 1) that fails */
/* "EIO", "ENOSPC", "short", "kill", or "filling": a disk filling up, whose
 * write stores only what fits and whose calls from then on fail with
 * ENOSPC (with ZOR_FAULT_STAY). */
#define ZOR_FAULT_HOW "ZOR_FAULT_HOW"
#define ZOR_FAULT_STAY "ZOR_FAULT_STAY"       /* "1": every counted call from AT on fails */

/* The calls one process of the run made, in the order the processes first
 * counted one. */
#define ZOR_FAULT_PROCESSES 8
struct zor_fault_process {
  volatile long first;        /* the tally's number of its first counted call */
  volatile long counted;      /* its counted calls */
  /* The tally's number of its first counted call after it opened again a
   * file it had created (ffmpeg's "+faststart" rewrite); 0: none. */
  volatile long rewrite_from;
  char output[256];           /* the first file it created */
};

struct zor_fault_board {
  /* Set by the driver around the operation under test; nothing counts
   * while it is 0 (start-up and shut-down of the faulted process). */
  volatile int armed;
  volatile long counted; /* counted calls so far, every process together */
  volatile long faulted; /* calls that were made to fail */
  /* The first failed call, as "<call> <path>". */
  char first[512];
  volatile int processes; /* processes that counted a call */
  struct zor_fault_process process[ZOR_FAULT_PROCESSES];
};

#endif
