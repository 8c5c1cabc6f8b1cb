// Parse-only: the part of Darwin's <sys/event.h> (kqueue) that the launcher uses.
#pragma once
#include <stdint.h>
#include <time.h>

struct kevent {
  uintptr_t ident;
  int16_t filter;
  uint16_t flags;
  uint32_t fflags;
  intptr_t data;
  void *udata;
};

#define EVFILT_READ (-1)
#define EVFILT_PROC (-5)
#define EV_ADD 0x0001
#define EV_ONESHOT 0x0010
#define EV_ERROR 0x4000
#define EV_EOF 0x8000
// Bit 31 is set, so this needs the unsigned 32-bit fflags; the 16-bit flags field would lose it.
#define NOTE_EXIT 0x80000000

// Copying kevp first evaluates it once, so EV_SET(&ev[n++], ...) advances n by one, not six.
#define EV_SET(kevp, a, b, c, d, e, f) \
  do {                                 \
    struct kevent *kevp_ = (kevp);     \
    kevp_->ident = (a);                \
    kevp_->filter = (b);               \
    kevp_->flags = (c);                \
    kevp_->fflags = (d);               \
    kevp_->data = (e);                 \
    kevp_->udata = (f);                \
  } while (0)

extern "C" {
int kqueue(void);
// Returns the number of events stored, 0 on timeout or -1 on error; a null timeout waits
// indefinitely.
int kevent(int kq, const struct kevent *changelist, int nchanges, struct kevent *eventlist,
           int nevents, const struct timespec *timeout);
}
