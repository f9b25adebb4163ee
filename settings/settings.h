#pragma once

// Settings: the user's options and where they are kept.
//
//   app_settings.h  AppSettings: the options record, loaded at start from the
//                   options key of the current user's hive (platform/key_store.h)
//                   or, where that key cannot be used, from CalyraConfig.txt and
//                   the driver configuration files of the start-up directory.
//                   SettingsMask selects values; WriteVersionValue is the
//                   program's first step at start. Owned and written by one
//                   thread (the main window's).
//   stored_device_settings.h
//                   StoredDeviceSettings: the device index and block size
//                   stored for the drivers, and OptionsKeyDeviceSettings,
//                   which reads them from the options key.

#include "settings/app_settings.h"
#include "settings/stored_device_settings.h"
