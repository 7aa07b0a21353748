#ifndef VECTORSTATE_H
#define VECTORSTATE_H

// The program is built for plain x86-64: its kernels are SSE code. Some
// library code returns with the upper halves of the AVX registers still in
// use (Qt's AVX2 image fill does, and it runs for every painted widget), and
// a thread created afterwards starts with its creator's register state. On
// such a thread every SSE instruction waits on the upper halves it does not
// use: on a Sapphire Rapids virtual machine the HDR preprocessing took 2.9 s
// instead of 0.11 s when two of its eight tasks ran on such threads.
//
// clearUpperVectorState() marks the upper halves unused again (vzeroupper)
// on processors with AVX and does nothing elsewhere. The task runner calls
// it at the start of every task, and so does every thread of ours that runs
// a kernel outside it (photo loaders, workers). Cheap: a few cycles.
void clearUpperVectorState();

// Whether this thread's AVX upper halves are in use now; false where the
// processor cannot tell (for tests).
bool upperVectorStateInUse();

// Puts the upper halves of one AVX register in use, as library code does;
// false when the processor has no AVX (for tests).
bool dirtyUpperVectorState();

// Whether kernels with an AVX2 version may run it: the processor has AVX2
// (and the system saves its registers) and the plain code is not forced.
// The two versions give the same results to the bit; an AVX2 version leaves
// the upper halves unused when it returns.
bool avx2KernelsEnabled();

// Tests only: true makes every kernel run its plain SSE2 version.
void forcePlainVectorKernels(bool plain);

#endif // VECTORSTATE_H
