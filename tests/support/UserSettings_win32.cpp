// The current user's registry values on Windows: the registry itself.
#include "UserSettings.h"

#include "platform.h"

namespace pdxtest {

bool setUserRegistryValue(const std::string &key, const std::string &name, const std::string &text) {
  HKEY opened = nullptr;
  // Opens the key when it exists and makes it otherwise, asking only for the right to set values.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr) !=
      ERROR_SUCCESS)
    return false;
  // The size of a REG_SZ value includes its terminating zero, hence the + 1.
  const LONG rc = RegSetValueExA(opened, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(opened);
  return rc == ERROR_SUCCESS;
}

bool removeUserRegistryValue(const std::string &key, const std::string &name) {
  HKEY opened = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &opened);
  // Without the key there is no value either, which counts as removed; other errors, such as
  // denied access, do not.
  if (rc == ERROR_FILE_NOT_FOUND) return true;
  if (rc != ERROR_SUCCESS) return false;
  rc = RegDeleteValueA(opened, name.c_str());
  RegCloseKey(opened);
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

}  // namespace pdxtest
