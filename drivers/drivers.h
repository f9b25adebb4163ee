#pragma once

// Output drivers and what they play through.
//
//   driver_ops.h       DriverOps, the operations the engine reaches a driver
//                      through (the output position among them), and DriverType.
//   driver_table.h     DriverFor: the one driver of each type.
//   mmsys_wav_driver.h MmsysWavDriver: the Mixer over an IMIX, streamed to a
//                      wave-out device (DirectX and ASIO have no driver yet:
//                      their type finds no device).
//   wave_out_stream.h  WaveOutStream: the ring of eight blocks on a wave-out
//                      device and the feeder thread that refills it and
//                      publishes the levels of the block being heard.
//   tone_requests.h    the tone requests a driver passes on to its mixer.
//   audio_device.h     AudioOutput and AudioBackend: the output-device interface
//                      (list, open for 16-bit stereo 44100 Hz, write a block,
//                      interrupt, stop, close) and ListOutputDevices. The ALSA
//                      back end (alsa_device.cpp) and the render device
//                      (render_device.cpp) implement it.
//   render_device.h    the render device: paced by a Clock, writes a WAV file or
//                      discards; ConfigureRenderDevice sets its clock and file.
//   wave_out.h         WaveOut: the wave-out service (device list and names,
//                      format query, prepare, write, reset, close, a done
//                      notification per block on the layer's thread, the
//                      position played).
//   device_settings.h  ChooseDeviceSettings (the device index and block size of
//                      the MMSys Wav and DirectX drivers) and the Options
//                      dialog's device list block.
//
// Threads: each open device is written by one thread (the wave-out layer's)
// and fed by one (the stream's feeder); a driver's Configure, Open and Close
// never overlap with its other operations. See each header for the rest.

#include "drivers/audio_device.h"
#include "drivers/device_settings.h"
#include "drivers/driver_ops.h"
#include "drivers/driver_table.h"
#include "drivers/mmsys_wav_driver.h"
#include "drivers/render_device.h"
#include "drivers/tone_requests.h"
#include "drivers/wave_out.h"
#include "drivers/wave_out_stream.h"
