// The in-memory registry trees of the settings dialog: the pages never touch the registry;
// they read and change a copy of two sub-trees (one per root) loaded when the dialog opens,
// and the copy is written back only when the user confirms.
//
//   CRegKeys     (IRegKeys)     one key of the copy: its values and its child keys
//   CRegValue    (IRegValue)    a detached name/value pair handed out by value enumeration
//   CPELPREFKEY  (IPELPREFKEY)  one key below a fixed base path, with its own dispatch
//   RegValueStore               the values of one key, shared by the above and the
//                               recording presets object
//
// The interfaces are dual: the vtable below and IDispatch by member name (case ignored)
// for the page scripts. Text is UTF-8 on both sides (BSTR and registry alike).
#pragma once

#include "platform/com/automation.h"
#include "platform/com/dispatch.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace peloptions {

constexpr CLSID CLSID_RegKeys = pel::MakeGuid("{35BD281D-3E24-438A-B35E-83405056FC9F}");
constexpr IID IID_IRegKeys = pel::MakeGuid("{15818A8F-2824-4F7E-8000-193552165EF2}");
constexpr CLSID CLSID_RegValue = pel::MakeGuid("{9D16ABF5-3089-4B4E-9953-0880B9091FC9}");
constexpr IID IID_IRegValue = pel::MakeGuid("{AB16A29D-C0D4-4ED9-99A5-26C49DEEAFD6}");
constexpr CLSID CLSID_PELPREFKEY = pel::MakeGuid("{348C0652-56B5-463E-A9D8-5208F458E9A5}");
constexpr IID IID_IPELPREFKEY = pel::MakeGuid("{1FE00687-6D64-4262-9C63-A23F922D46BE}");


// Value names in the order the pages enumerate them: without regard to case first, then
// lower case before upper case, then byte order, so "Hue" and "hue" stay two names. The
// missing (null) name sorts first and stands for the key's default value.
struct ValueNameLess {
  bool operator()(const std::optional<std::string>& a, const std::optional<std::string>& b) const;
};

struct RegValueStore {
  std::map<std::optional<std::string>, std::optional<std::string>, ValueNameLess>
      strings;                                                       // REG_SZ
  std::map<std::optional<std::string>, LONG, ValueNameLess> dwords;  // REG_DWORD
  std::vector<std::string> pendingDeletes;  // deleted again at every write; never emptied
  ULONG valueCount = 0;                     // values the last load enumerated, every type
  std::string keyPath;
  HKEY root = nullptr;
  LONG dirty = 0;  // set by every put, never cleared

  void PutString(const std::optional<std::string>& name, const std::optional<std::string>& value);
  void PutDword(const std::optional<std::string>& name, LONG value);
};

// Fills the store from one key (a key that cannot be opened for reading and writing leaves
// it as it was); always S_OK.
HRESULT LoadKeyValues(RegValueStore& store, const std::string& keyPath, HKEY root);
// Writes the store to one key, made when missing: the queued deletions first, then every
// string and every DWORD in name order. E_FAIL when the key can be neither opened nor made
// or a value cannot be written.
HRESULT SaveKeyValues(const RegValueStore& store, const std::string& keyPath, HKEY root);

struct IRegValue : IDispatch {
  static constexpr IID kIid = IID_IRegValue;
  using Base = IDispatch;
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_ValueDWORD(LONG* value) = 0;
  virtual HRESULT put_ValueDWORD(LONG value) = 0;
  virtual HRESULT get_ValueSZ(BSTR* value) = 0;
  virtual HRESULT put_ValueSZ(BSTR value) = 0;
};

struct IRegKeys : IDispatch {
  static constexpr IID kIid = IID_IRegKeys;
  using Base = IDispatch;
  virtual HRESULT Load(BSTR keyName, ULONG root, SAFEARRAY* ignoreKeys) = 0;
  virtual HRESULT Save() = 0;
  virtual HRESULT get_KeyPath(BSTR* path) = 0;
  virtual HRESULT get_KeyName(BSTR* name) = 0;
  virtual HRESULT get_KeyHandle(ULONG* root) = 0;
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get_Dirty(LONG* dirty) = 0;
  virtual HRESULT get_Value_SZ(ULONG index, IRegValue** value) = 0;
  virtual HRESULT get_Value_DWORD(ULONG index, IRegValue** value) = 0;
  virtual HRESULT DeleteValue(BSTR name) = 0;
  virtual HRESULT DeleteAllValues() = 0;
  virtual HRESULT SetCreateSubKeyIfNothing(LONG create) = 0;
  virtual HRESULT CreateSubKey(BSTR keyName) = 0;
  virtual HRESULT SubKey(BSTR keyName, IRegKeys** key) = 0;
  virtual HRESULT get_SubKeyCount(LONG* count) = 0;
  virtual HRESULT get_SubKeysAt(LONG index, BSTR* name) = 0;
  virtual HRESULT FindSubKey(BSTR keyName, IRegKeys** key) = 0;
  virtual HRESULT LoadPropAway(BSTR name) = 0;
  virtual HRESULT SavePropAway(BSTR name) = 0;
  virtual HRESULT get_ExistProp(BSTR name, VARIANT_BOOL* exists) = 0;
  virtual HRESULT get_longProp(BSTR name, LONG* value) = 0;
  virtual HRESULT get_longProp2(BSTR name, LONG defaultValue, LONG* value) = 0;
  virtual HRESULT put_longProp(BSTR name, LONG value) = 0;
  virtual HRESULT get_strProp(BSTR name, BSTR* value) = 0;
  virtual HRESULT get_strProp2(BSTR name, BSTR defaultValue, BSTR* value) = 0;
  virtual HRESULT put_strProp(BSTR name, BSTR value) = 0;
};

struct IPELPREFKEY : IDispatch {
  static constexpr IID kIid = IID_IPELPREFKEY;
  using Base = IDispatch;
  virtual HRESULT get_longProp(BSTR name, LONG* value) = 0;
  virtual HRESULT put_longProp(BSTR name, LONG value) = 0;
  virtual HRESULT get_strProp(BSTR name, BSTR* value) = 0;
  virtual HRESULT put_strProp(BSTR name, BSTR value) = 0;
  virtual HRESULT Load(BSTR keyName) = 0;
  virtual HRESULT Save(BSTR keyName) = 0;
  virtual HRESULT get_Key(LONG* root) = 0;
  virtual HRESULT put_Key(LONG root) = 0;
  virtual HRESULT get_SubKey(BSTR* basePath) = 0;
  virtual HRESULT put_SubKey(BSTR basePath) = 0;
};

// DISPIDs of IRegKeys in interface order (a property's get and put share one).
enum RegKeysDispid : DISPID {
  kDispLoad = 1,
  kDispSave,
  kDispKeyPath,
  kDispKeyName,
  kDispKeyHandle,
  kDispCount,
  kDispDirty,
  kDispValueSZ,
  kDispValueDWORD,
  kDispDeleteValue,
  kDispDeleteAllValues,
  kDispSetCreateSubKeyIfNothing,
  kDispCreateSubKey,
  kDispSubKey,
  kDispSubKeyCount,
  kDispSubKeysAt,
  kDispFindSubKey,
  kDispLoadPropAway,
  kDispSavePropAway,
  kDispExistProp,
  kDispLongProp,
  kDispLongProp2,
  kDispStrProp,
  kDispStrProp2,
};

// New objects, as the class objects of the module make them.
HRESULT CreateRegKeys(REFIID iid, void** out);
HRESULT CreateRegValue(REFIID iid, void** out);
HRESULT CreatePrefKey(REFIID iid, void** out);

}  // namespace peloptions
