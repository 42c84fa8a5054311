/*
 * Runs jobs on one pthread through a single slot: run() fills it, serve() executes the job and
 * empties it, and wait() blocks until it is empty. The mutex guards the slot and the quit flag,
 * and one condition variable announces both filling and emptying. The destructor raises quit and
 * joins the thread before it destroys either.
 */
#include "pdx_worker.h"

#include <pthread.h>

#include <new>

struct PdxWorker::State {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  pthread_t thread;
  bool started = false;
  bool quit = false;
  Job job = nullptr;  // the job in hand, null when there is none
  void *context = nullptr;
};

namespace {

void *serve(void *argument) {
  PdxWorker::State *s = static_cast<PdxWorker::State *>(argument);
  pthread_mutex_lock(&s->lock);
  for (;;) {
    while (s->job == nullptr && !s->quit) pthread_cond_wait(&s->changed, &s->lock);
    // Quit counts only once the slot is empty, so a job handed over before destruction still runs.
    if (s->job == nullptr) break;
    PdxWorker::Job job = s->job;
    void *context = s->context;
    pthread_mutex_unlock(&s->lock);
    job(context);
    pthread_mutex_lock(&s->lock);
    // Emptied only after the job returns, so a job that calls run() or wait() on its own worker
    // would block forever.
    s->job = nullptr;
    pthread_cond_broadcast(&s->changed);
  }
  pthread_mutex_unlock(&s->lock);
  return nullptr;
}

}  // namespace

PdxWorker::PdxWorker() : state_(new (std::nothrow) State) {
  if (state_ != nullptr) state_->started = pthread_create(&state_->thread, nullptr, &serve, state_) == 0;
}

PdxWorker::~PdxWorker() {
  if (state_ == nullptr) return;
  if (state_->started) {
    pthread_mutex_lock(&state_->lock);
    state_->quit = true;
    pthread_cond_broadcast(&state_->changed);
    pthread_mutex_unlock(&state_->lock);
    pthread_join(state_->thread, nullptr);
  }
  pthread_cond_destroy(&state_->changed);
  pthread_mutex_destroy(&state_->lock);
  delete state_;
}

void PdxWorker::run(Job job, void *context) {
  if (state_ == nullptr || !state_->started) {
    job(context);
    return;
  }
  pthread_mutex_lock(&state_->lock);
  while (state_->job != nullptr) pthread_cond_wait(&state_->changed, &state_->lock);
  state_->job = job;
  state_->context = context;
  pthread_cond_broadcast(&state_->changed);
  pthread_mutex_unlock(&state_->lock);
}

void PdxWorker::wait() {
  // Without a thread, run() has already finished each job before returning.
  if (state_ == nullptr || !state_->started) return;
  pthread_mutex_lock(&state_->lock);
  while (state_->job != nullptr) pthread_cond_wait(&state_->changed, &state_->lock);
  pthread_mutex_unlock(&state_->lock);
}
