#pragma once

// Output drivers and what they play through.
//
//   audio_device.h     AudioOutput and AudioBackend: the output-device interface
//                      (list, open for 16-bit stereo 44100 Hz, write a block,
//                      interrupt, stop, close) and ListOutputDevices. The ALSA
//                      back end (alsa_device.cpp) and the render device
//                      (render_device.cpp) implement it.
//   render_device.h    the render device: paced by a Clock, writes a WAV file or
//                      discards; ConfigureRenderDevice sets its clock and file.
//   wave_out.h         WaveOut: the wave-out service (device list and names,
//                      format query, prepare, write, reset, close, a done
//                      notification per block on the layer's thread).
//   device_settings.h  ChooseDeviceSettings (the device index and block size of
//                      the MMSys Wav and DirectX drivers) and the Options
//                      dialog's device list block.
//
// Threads: each open device is written by one thread (the wave-out layer's);
// see each header for what else may be called from where.

#include "drivers/audio_device.h"
#include "drivers/device_settings.h"
#include "drivers/render_device.h"
#include "drivers/wave_out.h"
