#pragma once

#include <QEvent>

namespace calyra {

// The messages the controls send to their owner, the main window, as Qt events
// of the same names and numbers. They are sent (QCoreApplication::sendEvent),
// not posted: the owner has acted on one when the control goes on. They carry
// nothing else; the owner reads what it needs from the control.
inline constexpr int WM_APP = 0x8000;
// The position slider was set by the user: seek the current song to the
// slider's position and let playback move the slider again.
inline constexpr QEvent::Type WM_SLIDER_SEEK = static_cast<QEvent::Type>(WM_APP + 10);
// The user holds the position slider: playback stops moving it until the next
// WM_SLIDER_SEEK.
inline constexpr QEvent::Type WM_SLIDER_HOLD = static_cast<QEvent::Type>(WM_APP + 11);
// A button press ended outside its button: release the latched button.
inline constexpr QEvent::Type WM_BUTTON_RELEASE = static_cast<QEvent::Type>(WM_APP + 12);
// Posted, not sent, by the engine's creation to the main window: the driver
// runs at another sample rate than 44100 Hz.
inline constexpr QEvent::Type WM_RATE_ADVISORY = static_cast<QEvent::Type>(WM_APP + 13);

}  // namespace calyra
