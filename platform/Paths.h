#pragma once
#include <string>

// Where files live.
// - ProgramDirectory: the directory of the running executable; read-only
//   files that ship beside the program (Server.ini, Skin.dat, the help page).
// - UserDataDirectory: $XDG_DATA_HOME/Tovira (default ~/.local/share/Tovira),
//   created on first use; what the program writes (ADRBK.txt, the log, the
//   ad page, the secret-protection key).
// - UserConfigDirectory: $XDG_CONFIG_HOME/QMT (default ~/.config/QMT), the
//   per-user profile store.
// - MachineConfigDirectory: /etc/xdg/QMT, read only.
std::string ProgramDirectory();
std::string UserDataDirectory();
std::string UserConfigDirectory();
std::string MachineConfigDirectory();

// Creates a directory and its parents (mode 0700 for new ones); true when it
// exists afterwards.
bool EnsureDirectory(const std::string& path);
// path joined with name by one '/'.
std::string JoinPath(const std::string& path, const std::string& name);
