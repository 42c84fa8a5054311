// The current user's registry values, set and removed by the tests. On Windows they are written
// to the registry itself (HKEY_CURRENT_USER); on Linux to the settings file that serves
// HKEY_CURRENT_USER there, $XDG_CONFIG_HOME/pdxrecover/registry.ini (else
// $HOME/.config/pdxrecover/registry.ini), so a test points XDG_CONFIG_HOME at a scratch folder.
#pragma once

#include <string>

namespace pdxtest {

// Sets the value name of key (a path below HKEY_CURRENT_USER, "Software\\Kestrova\\Marrowin") to
// text, of type REG_SZ, making the key when it is missing. False when it cannot be written.
bool setUserRegistryValue(const std::string &key, const std::string &name, const std::string &text);

// Removes the value name of key, leaving the key. True when the value is gone, also when it or
// its key was never there.
bool removeUserRegistryValue(const std::string &key, const std::string &name);

}  // namespace pdxtest
