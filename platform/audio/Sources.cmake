set(PLATFORM_AUDIO_SOURCES
  audio/AudioDevice.h
)
