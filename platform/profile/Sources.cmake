set(PLATFORM_PROFILE_SOURCES
  profile/ProfileStore.h
  profile/SecretProtection.h
)
