#pragma once

namespace calyra {

enum class ThreadPriority {
  High,          // feeders of a sound device
  TimeCritical,  // the block thread of a low-latency driver
};

// Best effort: moves the calling thread to a real-time scheduling class where the
// system permits it and otherwise leaves it as it is, silently. Returns whether
// the raise took effect. Real-time threads must block between blocks, never spin.
bool RaiseCurrentThreadPriority(ThreadPriority priority);

// Best effort: lowers the process's nice value, as the player does at its first Play.
bool RaiseProcessPriority();
// Best effort: the process's nice value back to normal (0), as the player
// does when it closes its engine after RaiseProcessPriority took effect.
bool RestoreProcessPriority();

}  // namespace calyra
