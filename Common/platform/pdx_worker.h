// A thread beside the caller's that runs the jobs handed to it, one at a time and in order, so
// that the caller can make the next job's input while the last is done. One file per platform
// beside this header (pdx_worker_posix.cpp, pdx_worker_win32.cpp). Where no thread can be made,
// each job runs at once in the caller's thread: the results are the same, only later.
#pragma once

class PdxWorker {
 public:
  typedef void (*Job)(void *context);
  struct State;  // the platform's own

  PdxWorker();
  // Waits for the job in hand, then ends the thread.
  ~PdxWorker();
  PdxWorker(const PdxWorker &) = delete;
  PdxWorker &operator=(const PdxWorker &) = delete;

  // Hands job over once the job before it is done, and returns without waiting for it.
  void run(Job job, void *context);
  // Waits until the job handed over last is done. Whatever it wrote is then the caller's to read.
  void wait();

 private:
  State *state_;
};
