// A stand-in for the host mail program's automation objects: an in-process
// COM server registered under the application's class id, serving address
// lists and entries from a small fixture file beside the DLL, reached only
// by late binding (IDispatch). The fixture's lines:
//   list <name>                      a new address list
//   entry <address> TAB <name>       an entry of the last list
//   logon refuse                     every logon fails
//   # ...                            a comment
#include "outlook_ids.h"

#include <oleauto.h>
#include <olectl.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vqoutlook {
namespace {

// Set in DllMain; LoadFixture and DllRegisterServer use it to get the path of this DLL instead of
// that of the host program.
HMODULE g_module = nullptr;
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

struct Entry {
  std::wstring address, name;
};
struct List {
  std::wstring name;
  std::vector<Entry> entries;
};
struct Fixture {
  bool refuseLogon = false;
  std::vector<List> lists;
};

// Asks for the length first, then converts. The size is passed explicitly, so n counts no
// terminator; an empty string gives 0 both times and an empty result.
std::wstring Widen(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Reads the lines in order into one structure that the objects made from it share. A file that
// cannot be opened yields no lines, hence no lists and a logon that is accepted.
std::shared_ptr<Fixture> LoadFixture() {
  auto f = std::make_shared<Fixture>();
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(g_module, path, MAX_PATH);
  std::string p(path, n);
  p = p.substr(0, p.find_last_of('\\') + 1) + kFixtureName;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // With position 0, rfind tests only the start of the line, so it works as a prefix check.
    // Lines that match no branch, comments among them, are skipped, and so is an entry before the
    // first list.
    if (line.rfind("list ", 0) == 0) {
      f->lists.push_back({Widen(line.substr(5)), {}});
    } else if (line.rfind("entry ", 0) == 0 && !f->lists.empty()) {
      const std::string rest = line.substr(6);
      const size_t tab = rest.find('\t');
      // Without a tab, substr(0, npos) takes the whole rest as the address and the name stays
      // empty.
      f->lists.back().entries.push_back(
          {Widen(rest.substr(0, tab)), tab == std::string::npos ? L"" : Widen(rest.substr(tab + 1))});
    } else if (line == "logon refuse") {
      f->refuseLogon = true;
    }
  }
  return f;
}

// One automation object: names to dispatch ids, and the calls behind them.
class Dispatch : public IDispatch {
 public:
  // Derived classes give their member names in the order of the ids their Call expects: names[0]
  // becomes id 1. Reordering the list without changing Call would swap members.
  Dispatch(const IID& iid, std::vector<std::wstring> names) : iid_(iid), names_(std::move(names)) { ++g_objects; }
  virtual ~Dispatch() { --g_objects; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, iid_)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied to r because the object may be gone by the return.
    const ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      if (i > 0) {
        hr = DISP_E_UNKNOWNNAME;  // named arguments are not taken
        continue;
      }
      for (size_t k = 0; k < names_.size(); ++k) {
        // Ids start at 1, as 0 is DISPID_VALUE, the default member. Case is ignored: for
        // AddressEntries, "getnext" gives 3.
        if (_wcsicmp(names[i], names_[k].c_str()) == 0) ids[i] = static_cast<DISPID>(k + 1);
      }
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argErr) override {
    if (id < 1 || id > static_cast<DISPID>(names_.size())) return DISP_E_MEMBERNOTFOUND;
    VARIANT ignored;
    VariantInit(&ignored);
    // A caller that wants no result still gets the call run; whatever lands in ignored, such as a
    // new object's reference, is freed by the clear below.
    HRESULT hr = Call(id, flags, params ? *params : DISPPARAMS{}, result ? result : &ignored, excep);
    VariantClear(&ignored);
    (void)argErr;
    return hr;
  }

 protected:
  virtual HRESULT Call(DISPID id, WORD flags, const DISPPARAMS& params, VARIANT* result, EXCEPINFO* excep) = 0;

  // Argument i (0 = first) of a call; arguments arrive last first.
  static bool Arg(const DISPPARAMS& p, UINT i, VARTYPE type, VARIANT& out) {
    VariantInit(&out);
    if (i >= p.cArgs) return false;
    // With 4 arguments, argument 0 sits in rgvarg[3]. The conversion lets a VT_I2 index be read as
    // VT_I4; out owns the converted value, so a string has to be cleared by the caller.
    return SUCCEEDED(VariantChangeType(&out, &p.rgvarg[p.cArgs - 1 - i], 0, type));
  }
  static HRESULT Text(VARIANT* result, const std::wstring& s) {
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return S_OK;
  }
  static HRESULT Object(VARIANT* result, IDispatch* object) {
    result->vt = VT_DISPATCH;
    result->pdispVal = object;  // already holds one reference for the caller
    return S_OK;
  }
  static HRESULT Number(VARIANT* result, long n) {
    result->vt = VT_I4;
    result->lVal = n;
    return S_OK;
  }
  // The error text goes back through excep, whose strings the caller must free; without excep only
  // the code is returned.
  static HRESULT Fail(EXCEPINFO* excep, const wchar_t* text) {
    if (excep) {
      ZeroMemory(excep, sizeof *excep);
      excep->bstrSource = SysAllocString(L"Outlook");
      excep->bstrDescription = SysAllocString(text);
      excep->scode = E_FAIL;
    }
    return DISP_E_EXCEPTION;
  }

 private:
  const IID iid_;
  const std::vector<std::wstring> names_;
  // Starts at 1 for whoever called new. Object hands that reference to the client, so it must not
  // call AddRef.
  std::atomic<ULONG> refs_{1};
};

class AddressEntry : public Dispatch {
 public:
  explicit AddressEntry(Entry e) : Dispatch(kAddressEntryIid, {L"Address", L"Name"}), entry_(std::move(e)) {}

 protected:
  HRESULT Call(DISPID id, WORD, const DISPPARAMS&, VARIANT* result, EXCEPINFO*) override {
    return Text(result, id == 1 ? entry_.address : entry_.name);
  }

 private:
  Entry entry_;
};

class AddressEntries : public Dispatch {
 public:
  explicit AddressEntries(std::shared_ptr<Fixture> f, size_t list)
      : Dispatch(kAddressEntriesIid, {L"Count", L"GetFirst", L"GetNext", L"Item"}), f_(std::move(f)), list_(list) {}

 protected:
  HRESULT Call(DISPID id, WORD, const DISPPARAMS& p, VARIANT* result, EXCEPINFO* excep) override {
    const auto& entries = f_->lists[list_].entries;
    switch (id) {
      case 1:
        return Number(result, static_cast<long>(entries.size()));
      case 2:
        // GetFirst rewinds and falls through to GetNext, which hands out entries[0] and leaves
        // next_ at 1. At the end next_ stays put and each further GetNext answers a null object
        // with S_OK.
        next_ = 0;
        [[fallthrough]];
      case 3:
        if (next_ >= entries.size()) return Object(result, nullptr);  // Nothing after the last
        return Object(result, new AddressEntry(entries[next_++]));
      default: {
        VARIANT v;
        // Item counts from 1: with 3 entries, 1 to 3 map to entries[0] to entries[2], while 0, 4
        // or an index that is missing or not a number fail. The position in next_ is not touched.
        if (!Arg(p, 0, VT_I4, v) || v.lVal < 1 || static_cast<size_t>(v.lVal) > entries.size()) {
          return Fail(excep, L"Array index out of bounds.");
        }
        return Object(result, new AddressEntry(entries[static_cast<size_t>(v.lVal) - 1]));
      }
    }
  }

 private:
  std::shared_ptr<Fixture> f_;
  size_t list_;
  // The position belongs to this object; AddressList makes a new AddressEntries for each request,
  // so each has a walk of its own.
  size_t next_ = 0;
};

class AddressList : public Dispatch {
 public:
  AddressList(std::shared_ptr<Fixture> f, size_t list)
      : Dispatch(kAddressListIid, {L"Name", L"AddressEntries"}), f_(std::move(f)), list_(list) {}

 protected:
  HRESULT Call(DISPID id, WORD, const DISPPARAMS&, VARIANT* result, EXCEPINFO*) override {
    if (id == 1) return Text(result, f_->lists[list_].name);
    return Object(result, new AddressEntries(f_, list_));
  }

 private:
  std::shared_ptr<Fixture> f_;
  size_t list_;
};

class AddressLists : public Dispatch {
 public:
  explicit AddressLists(std::shared_ptr<Fixture> f)
      : Dispatch(kAddressListsIid, {L"Count", L"Item"}), f_(std::move(f)) {}

 protected:
  HRESULT Call(DISPID id, WORD, const DISPPARAMS& p, VARIANT* result, EXCEPINFO* excep) override {
    if (id == 1) return Number(result, static_cast<long>(f_->lists.size()));
    VARIANT v;
    if (!Arg(p, 0, VT_I4, v) || v.lVal < 1 || static_cast<size_t>(v.lVal) > f_->lists.size()) {
      return Fail(excep, L"Array index out of bounds.");
    }
    // The child takes a share of the fixture, so it stays usable after the objects above it are
    // released.
    return Object(result, new AddressList(f_, static_cast<size_t>(v.lVal) - 1));
  }

 private:
  std::shared_ptr<Fixture> f_;
};

class NameSpace : public Dispatch {
 public:
  explicit NameSpace(std::shared_ptr<Fixture> f)
      : Dispatch(kNameSpaceIid, {L"Logon", L"AddressLists", L"Logoff"}), f_(std::move(f)) {}

 protected:
  HRESULT Call(DISPID id, WORD, const DISPPARAMS& p, VARIANT* result, EXCEPINFO* excep) override {
    switch (id) {
      case 1: {
        VARIANT profile;
        // The profile is converted and dropped, so any name is accepted; only the fixture's
        // refusal line makes a logon fail. On success result stays as the caller initialised it.
        Arg(p, 0, VT_BSTR, profile);
        VariantClear(&profile);
        if (f_->refuseLogon) return Fail(excep, L"The logon was refused.");
        loggedOn_ = true;
        return S_OK;
      }
      case 2:
        // Logon must have succeeded on this same NameSpace object; GetNamespace makes a new one,
        // not logged on, at each call. Lists handed out earlier keep working after Logoff.
        if (!loggedOn_) return Fail(excep, L"Not logged on.");
        return Object(result, new AddressLists(f_));
      default:
        loggedOn_ = false;
        return S_OK;
    }
  }

 private:
  std::shared_ptr<Fixture> f_;
  bool loggedOn_ = false;
};

class Application : public Dispatch {
 public:
  // The fixture is read once per Application object, so an edited file shows up with the next one
  // created.
  Application() : Dispatch(kApplicationIid, {L"GetNamespace"}), f_(LoadFixture()) {}

 protected:
  HRESULT Call(DISPID, WORD, const DISPPARAMS& p, VARIANT* result, EXCEPINFO* excep) override {
    VARIANT type;
    if (!Arg(p, 0, VT_BSTR, type) || !type.bstrVal || _wcsicmp(type.bstrVal, L"MAPI") != 0) {
      VariantClear(&type);
      return Fail(excep, L"Only the MAPI name space is known.");
    }
    VariantClear(&type);
    return Object(result, new NameSpace(f_));
  }

 private:
  std::shared_ptr<Fixture> f_;
};

class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object and never deleted, so the counts are fixed numbers and
  // QueryInterface adds no reference.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    Application* app = new Application();
    const HRESULT hr = app->QueryInterface(riid, out);
    // Drops the creation reference. After a successful QueryInterface the client holds the only
    // one; after a refused riid this deletes the object.
    app->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }
};

Factory g_factory;

std::wstring ClsidKey() {
  wchar_t clsid[64];
  StringFromGUID2(kApplicationClsid, clsid, 64);
  return std::wstring(L"Software\\Classes\\CLSID\\") + clsid;
}

bool SetValue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h;
  if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // REG_SZ data is measured in bytes with the terminator: "Apartment" has 9 characters, so (9 + 1)
  // * 2 = 20 bytes. A null name sets the key's default value.
  const LONG r = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return r == ERROR_SUCCESS;
}

}  // namespace
}  // namespace vqoutlook

using namespace vqoutlook;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!IsEqualCLSID(clsid, kApplicationClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, out);
}

// Unloading while an object lives would remove the code its methods run in.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

// Registers for the machine, as an installed program is; for the current
// user when the machine's classes cannot be written.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH);
  // A full buffer means the path was cut, and a cut path must not be registered.
  if (n == 0 || n >= MAX_PATH) return SELFREG_E_CLASS;
  const std::wstring key = ClsidKey();
  wchar_t clsid[64];
  StringFromGUID2(kApplicationClsid, clsid, 64);
  // The first failed write ends the chain for that root, and the next root starts again with the
  // whole set; S_OK needs all five values under one root.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    const bool ok = SetValue(root, key, nullptr, L"Microsoft Outlook") &&
                    SetValue(root, key + L"\\InprocServer32", nullptr, path) &&
                    SetValue(root, key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
                    SetValue(root, key + L"\\ProgID", nullptr, L"Outlook.Application") &&
                    SetValue(root, L"Software\\Classes\\Outlook.Application\\CLSID", nullptr, clsid);
    if (ok) return S_OK;
  }
  return SELFREG_E_CLASS;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  // Registration may have used either root, so both are cleared; a key that is absent still ends
  // in S_OK.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    RegDeleteTreeW(root, ClsidKey().c_str());
    RegDeleteTreeW(root, L"Software\\Classes\\Outlook.Application");
  }
  return S_OK;
}
