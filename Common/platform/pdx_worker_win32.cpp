/*
 * Passes jobs to one Windows thread through a single slot guarded by a critical section. run()
 * waits for the slot to be empty and fills it; serve() copies the job out, runs it with the lock
 * released, then empties the slot. Both changes wake all sleepers on one condition variable, and
 * each sleeper tests the slot again.
 */
#include "pdx_worker.h"

#include <windows.h>

#include <new>

struct PdxWorker::State {
  CRITICAL_SECTION lock;
  CONDITION_VARIABLE changed;
  // Stays null when CreateThread fails, which makes run() call the job directly and wait() return
  // at once.
  HANDLE thread = nullptr;
  bool quit = false;
  Job job = nullptr;  // the job in hand, null when there is none
  void *context = nullptr;
};

namespace {

DWORD WINAPI serve(LPVOID argument) {
  PdxWorker::State *s = static_cast<PdxWorker::State *>(argument);
  EnterCriticalSection(&s->lock);
  for (;;) {
    while (s->job == nullptr && !s->quit) SleepConditionVariableCS(&s->changed, &s->lock, INFINITE);
    if (s->job == nullptr) break;
    PdxWorker::Job job = s->job;
    void *context = s->context;
    LeaveCriticalSection(&s->lock);
    job(context);
    EnterCriticalSection(&s->lock);
    s->job = nullptr;
    WakeAllConditionVariable(&s->changed);
  }
  LeaveCriticalSection(&s->lock);
  return 0;
}

}  // namespace

PdxWorker::PdxWorker() : state_(new (std::nothrow) State) {
  if (state_ == nullptr) return;
  InitializeCriticalSection(&state_->lock);
  InitializeConditionVariable(&state_->changed);
  // Comes last because serve() enters the lock as soon as it starts.
  state_->thread = CreateThread(nullptr, 0, &serve, state_, 0, nullptr);
}

PdxWorker::~PdxWorker() {
  if (state_ == nullptr) return;
  if (state_->thread != nullptr) {
    EnterCriticalSection(&state_->lock);
    state_->quit = true;
    WakeAllConditionVariable(&state_->changed);
    LeaveCriticalSection(&state_->lock);
    WaitForSingleObject(state_->thread, INFINITE);
    CloseHandle(state_->thread);
  }
  DeleteCriticalSection(&state_->lock);
  delete state_;
}

void PdxWorker::run(Job job, void *context) {
  if (state_ == nullptr || state_->thread == nullptr) {
    job(context);
    return;
  }
  EnterCriticalSection(&state_->lock);
  while (state_->job != nullptr) SleepConditionVariableCS(&state_->changed, &state_->lock, INFINITE);
  // After run(A) and run(B), this point is reached for B only once A has returned; B may still be
  // running when run() returns.
  state_->job = job;
  state_->context = context;
  WakeAllConditionVariable(&state_->changed);
  LeaveCriticalSection(&state_->lock);
}

void PdxWorker::wait() {
  if (state_ == nullptr || state_->thread == nullptr) return;
  EnterCriticalSection(&state_->lock);
  while (state_->job != nullptr) SleepConditionVariableCS(&state_->changed, &state_->lock, INFINITE);
  LeaveCriticalSection(&state_->lock);
}
