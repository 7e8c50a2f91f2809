#pragma once

// The session of one open port: its device, the watcher thread that takes
// received bytes and line events from it, and the hand-over of what the
// watcher found to the main thread. Internal to the connection.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "serial/port_settings.h"
#include "serial/receive_queue.h"
#include "serial/send_queue.h"

namespace vexto {

class IMainThreadPoster;
class SerialDevice;
class TComPort;

// Where the hand-over of a session stands. At most one call that handles
// the pending events is queued or running, so handlers never nest.
//
//   Idle    --watcher finds something-->        Posted   (a call is queued)
//   Posted  --the call runs-->                  Running  (nothing pending: back to Idle)
//   Running --the set has been handled-->       Idle, or Posted when more was found meanwhile
//   Running --a nested call (a dialog's loop)-> Running  (the outer run posts again at its end)
enum class HandOver { Idle, Posted, Running };

// One open port. Shared so that a posted hand-over call and a hand-over still
// running lower on the stack stay valid after close has let go of it.
//
// The flags beside `handOver` do not exclude each other; what each
// combination means:
//
//   stopRequested  set once by close; the watcher ends, nothing more is posted,
//                  whatever else is set
//   goneFound      the device went away; handled after `pending`, cleared by the
//                  close that follows (or by the user's own close)
//   paused         the window takes no bytes; the watcher does not read
//   full           the queue reached its bound; the watcher does not read until a
//                  read makes room. paused+full: both must end before reading
//                  goes on
struct PortSession {
    // Main thread only. Null once the session is closed.
    TComPort* owner = nullptr;
    bool closed() const { return owner == nullptr; }

    // Set before the watcher starts, constant after.
    std::unique_ptr<SerialDevice> device;
    IMainThreadPoster* poster = nullptr;
    TComEvents mask;            // what the watcher waits for
    bool watcherReads = false;  // received bytes go through `received`

    std::mutex mutex;
    // Guarded by mutex.
    ReceiveQueue received;
    TComEvents pending;  // found by the watcher, not yet handled
    HandOver handOver = HandOver::Idle;
    bool goneFound = false;
    bool stopRequested = false;
    bool paused = false;
    bool full = false;
    std::size_t rx80Mark = 0;  // queue size that raises evRx80Full; 0 for never

    std::thread watcher;
    // Writes what Send hands over, on a thread of its own. Ended before the device goes.
    std::unique_ptr<SendQueue> sender;

    ~PortSession();

    // Starts the watcher thread on `self`.
    static void StartWatcher(const std::shared_ptr<PortSession>& self);
    // Ends and joins the watcher; a later hand-over finds only what it had found before.
    void StopWatcher();

    // Marks that a call must be posted for what is pending; the caller holds
    // the lock and calls PostHandOver after letting go of it.
    bool NeedsPost();
    // Queues a call on the main thread that lets the owner handle what the session has found.
    static void PostHandOver(const std::shared_ptr<PortSession>& self);

    // Hands the pending set to `handle` (events, gone) on the main thread,
    // unless a hand-over of the session is already running lower on the
    // stack: that one posts again when it ends, so two never run at once.
    static void RunHandOver(const std::shared_ptr<PortSession>& self,
                            const std::function<void(TComEvents, bool)>& handle);

    // The received bytes waiting: the session's queue, or the device's when
    // no watcher takes them.
    int QueuedCount();
};

}  // namespace vexto
