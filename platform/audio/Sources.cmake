# Audio devices: PortAudio, WAV-file and null backends (see AudioDevice.h).
# ALSA is linked directly only to keep its probing chatter in the debug
# output.
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)

set(PLATFORM_AUDIO_SOURCES
  audio/AudioDevice.h
  audio/AudioDevices.cpp
  audio/AudioChoice.cpp audio/AudioChoice.h
  audio/BlockClock.cpp audio/BlockClock.h
  audio/PacedInput.cpp audio/PacedInput.h
  audio/PacedOutput.cpp audio/PacedOutput.h
  audio/PlaybackQueue.cpp audio/PlaybackQueue.h
  audio/PortAudioInput.cpp audio/PortAudioInput.h
  audio/PortAudioOutput.cpp audio/PortAudioOutput.h
  audio/PortAudioSession.cpp audio/PortAudioSession.h
  audio/UnavailableDevice.h
  audio/WavLayout.cpp audio/WavLayout.h
  audio/WavReader.cpp audio/WavReader.h
  audio/WavWriter.cpp audio/WavWriter.h
)


add_subdirectory(audio/tests)
add_subdirectory(audio/fuzz)
