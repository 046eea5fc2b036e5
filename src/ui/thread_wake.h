// Wakes the window thread from any other thread without posting Qt events.
//
// Workers must never wait for the window thread, and a burst of rows must
// not flood the event queue, so a worker only bumps an eventfd counter: the
// window thread's event loop sees the descriptor readable, resets it and
// emits woken() once for however many Notify() calls came in between. What
// the wake-up is about travels separately, through the caller's own
// thread-safe state (a mutex-guarded queue or status).
#pragma once

#include <QObject>

class QSocketNotifier;

namespace dirmon {

class ThreadWake : public QObject {
  Q_OBJECT

 public:
  explicit ThreadWake(QObject* parent = nullptr);
  ~ThreadWake() override;
  ThreadWake(const ThreadWake&) = delete;
  ThreadWake& operator=(const ThreadWake&) = delete;

  // Any thread. Never blocks. Whoever owns this object makes sure that no
  // thread calls Notify() any more once it is being destroyed.
  void Notify();

 signals:
  // On the thread that owns this object, after one or more Notify() calls.
  void woken();

 private:
  void OnReadable();

  int m_fd = -1;
  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace dirmon
