#pragma once

// A small ASIO host for the driver modules' tests: loads a module as the player
// does (dlopen, the factory symbol), and fills each half-buffer with ramps that
// say which frame of the stream a sample is, in the driver's sample type.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mixing/asio_types.h"

namespace calyra::test {

// Frame n of the stream: left carries (n % kRampPeriod) + 1 and right its
// negative, both scaled to the sample type, with low bits set so that a
// conversion that drops them shows.
inline constexpr std::int64_t kRampPeriod = 20000;

inline std::int32_t RampValue(ASIOSampleType type, std::int64_t frame, int channel) {
  const auto base = static_cast<std::int32_t>(frame % kRampPeriod + 1) * (channel == 0 ? 1 : -1);
  switch (type) {
    case kASIOSampleInt16:
      return base;
    case kASIOSampleInt24:
      return base * 256 + 7;
    default:
      return base * 65536 + 12345;
  }
}

inline std::uint32_t BytesOf(ASIOSampleType type) {
  return type == kASIOSampleInt16 ? 2 : type == kASIOSampleInt24 ? 3 : 4;
}

inline void PutSample(std::uint8_t* at, ASIOSampleType type, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (std::uint32_t b = 0; b < BytesOf(type); ++b) at[b] = static_cast<std::uint8_t>(bits >> (8 * b));
}

// Runs `call` and gives up the whole test program when it has not returned
// within a generous bound: a hang is the fault being looked for.
template <typename Call>
void MustReturn(const char* what, Call call) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread runner([&] {
    call();
    std::lock_guard lock(mutex);
    finished = true;
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  if (!done.wait_for(lock, std::chrono::seconds(60), [&] { return finished; })) {
    std::fprintf(stderr, "%s did not return\n", what);
    std::abort();
  }
  lock.unlock();
  runner.join();
}

// A module loaded as the player loads it. The driver is deleted before the
// library is closed.
class LoadedDriver {
 public:
  explicit LoadedDriver(const char* path) {
    library_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
      error_ = dlerror();
      return;
    }
    auto factory = reinterpret_cast<ASIODriverFactory>(dlsym(library_, kASIODriverFactorySymbol));
    if (factory == nullptr) {
      error_ = "no factory";
      return;
    }
    driver_.reset(factory());
  }
  ~LoadedDriver() {
    driver_.reset();
    if (library_ != nullptr) dlclose(library_);
  }
  LoadedDriver(const LoadedDriver&) = delete;
  LoadedDriver& operator=(const LoadedDriver&) = delete;

  IASIO* get() const { return driver_.get(); }
  IASIO* operator->() const { return driver_.get(); }
  const std::string& Error() const { return error_; }
  // Deletes the driver now (the library stays loaded).
  void Release() { driver_.reset(); }

 private:
  void* library_ = nullptr;
  std::unique_ptr<IASIO> driver_;
  std::string error_;
};

// The host side: one at a time (the callbacks carry no context). The buffer
// switch writes the next block of ramps into the half asked for and counts it;
// the message callback answers as the player's mixers do, and on a reset
// request stops the driver from the driver's own thread, as they do.
class TestHost {
 public:
  struct Message {
    std::int32_t selector;
    std::int32_t value;
  };

  TestHost(IASIO* driver, ASIOSampleType type) : driver_(driver), type_(type) { current_ = this; }
  ~TestHost() { current_ = nullptr; }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Whether the host claims kASIOBufferSizeChange (the player's mixers do not).
  void AcceptBufferSizeChange(bool accept) { acceptBufferSizeChange_ = accept; }

  ASIOError CreateBuffers(std::int32_t frames) {
    frames_ = frames;
    for (int c = 0; c < 2; ++c) records_[c] = ASIOBufferInfo{false, c, {nullptr, nullptr}};
    callbacks_.bufferSwitch = &BufferSwitchEntry;
    callbacks_.sampleRateDidChange = [](double) {};
    callbacks_.asioMessage = &MessageEntry;
    callbacks_.bufferSwitchTimeInfo = nullptr;
    switches_.store(0);
    return driver_->createBuffers(records_, 2, frames, &callbacks_);
  }

  std::int64_t Switches() const { return switches_.load(); }
  // True when every buffer switch so far got the half after the one before.
  bool HalvesAlternated() const { return halvesAlternated_.load(); }

  // Waits (without a tight bound) until `count` switches have run.
  bool WaitForSwitches(std::int64_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return switches_.load() >= count; });
  }

  // Waits (without a tight bound) for a message with `selector`.
  std::optional<Message> WaitForMessage(std::int32_t selector) {
    std::unique_lock lock(mutex_);
    std::optional<Message> found;
    changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const Message& m : messages_) {
        if (m.selector == selector) found = m;
      }
      return found.has_value();
    });
    return found;
  }

 private:
  static void BufferSwitchEntry(std::int32_t half, bool /*directProcess*/) { current_->BufferSwitch(half); }
  static std::int32_t MessageEntry(std::int32_t selector, std::int32_t value) {
    return current_->OnMessage(selector, value);
  }

  void BufferSwitch(std::int32_t half) {
    const std::int64_t block = switches_.load();
    if (half != static_cast<std::int32_t>(block % 2)) halvesAlternated_.store(false);
    const std::uint32_t bytes = BytesOf(type_);
    // The other half is the driver's until the next switch; a full-scale value
    // there, which no ramp has, shows a driver that takes the wrong half.
    const std::int32_t poison = type_ == kASIOSampleInt16 ? 0x7FFF : type_ == kASIOSampleInt24 ? 0x7FFFFF : 0x7FFFFFFF;
    for (int c = 0; c < 2; ++c) {
      auto* out = static_cast<std::uint8_t*>(records_[c].buffers[half]);
      auto* other = static_cast<std::uint8_t*>(records_[c].buffers[half ^ 1]);
      for (std::int32_t i = 0; i < frames_; ++i) {
        PutSample(out + i * bytes, type_, RampValue(type_, block * frames_ + i, c));
        PutSample(other + i * bytes, type_, poison);
      }
    }
    std::lock_guard lock(mutex_);
    switches_.store(block + 1);
    changed_.notify_all();
  }

  std::int32_t OnMessage(std::int32_t selector, std::int32_t value) {
    {
      std::lock_guard lock(mutex_);
      if (selector != kASIOSelectorSupported) messages_.push_back({selector, value});
      changed_.notify_all();
    }
    switch (selector) {
      case kASIOSelectorSupported:
        return value == kASIOResetRequest || (value == kASIOBufferSizeChange && acceptBufferSizeChange_) ? 1 : 0;
      case kASIOResetRequest:
        driver_->stop();
        return 1;
      case kASIOBufferSizeChange:
        return acceptBufferSizeChange_ ? 1 : 0;
      default:
        return 0;
    }
  }

  static inline TestHost* current_ = nullptr;
  IASIO* driver_;
  ASIOSampleType type_;
  std::int32_t frames_ = 0;
  ASIOBufferInfo records_[2]{};
  ASIOCallbacks callbacks_{};
  bool acceptBufferSizeChange_ = false;
  std::atomic<std::int64_t> switches_{0};
  std::atomic<bool> halvesAlternated_{true};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
};

}  // namespace calyra::test
