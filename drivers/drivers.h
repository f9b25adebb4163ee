#pragma once

// Output drivers and what they play through, one folder a layer:
//
//   api/        calyra_driver_api, what the engine sees: DriverOps (the
//               driver operations, the output position among them), DriverType and DriverLabel, and the
//               tone requests every driver accepts (tone_requests.h).
//   backends/   calyra_backends, the output devices: AudioOutput and
//               AudioBackend (list, open for 16-bit stereo 44100 Hz, write,
//               interrupt, stop, delay), ALSA (alsa_device.cpp) and the render
//               device (render_device.h: paced by a Clock, writes a WAV file
//               or discards; its RenderTarget is chosen with the device).
//   common/     calyra_driver_common, what the drivers share: OutputDriver
//               (DriverOps plus the device list, the render device's target
//               and the reason of a failure) and ChooseDeviceSettings (the
//               device index and block size from the arguments, the stored
//               settings or the driver's text file) with the Options dialog's
//               device list block.
//   mmsys_wav/  calyra_mmsys_wav, the MMSys Wav driver (mmsys_wav_driver.h)
//               over the wave-out layer (wave_out.h: the winmm-shaped service
//               over the back ends) and its eight-block stream with the
//               feeder thread (wave_out_stream.h).
//   driver_table.h
//               calyra_drivers: DriverFor, the one driver of each type, the
//               only way to a driver from outside this folder.
//
// Threads: each open device is written by one thread (the driver's layer's)
// and fed by one (the driver's feeder); a driver's Configure, Open and Close
// never overlap with its other operations. See each header for the rest.

#include "drivers/driver_table.h"
