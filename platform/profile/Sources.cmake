set(PLATFORM_PROFILE_SOURCES
  profile/AppProfile.cpp
  profile/IniDocument.cpp profile/IniDocument.h
  profile/ProfileFile.cpp profile/ProfileFile.h
  profile/ProfileStore.cpp profile/ProfileStore.h
  profile/SecretKeyFile.cpp profile/SecretKeyFile.h
  profile/SecretProtection.cpp profile/SecretProtection.h
)

add_subdirectory(profile/tests)
add_subdirectory(profile/fuzz)
