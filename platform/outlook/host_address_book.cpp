/*
 * Walks the host program's address lists through late-bound automation and formats the picker's
 * text. Logon comes first, since it obtains the name space from which both listing methods start.
 * They go down from object to object with GetObject, which looks a member up by name, invokes it
 * through Call and returns an interface pointer the caller must release. The three functions at
 * the end only build and take apart strings.
 */
#include "host_address_book.h"

#include "ansi_code_page.h"
#include "outlook_ids.h"

#include <oleauto.h>

namespace vqoutlook {
namespace {

// Calls member `name` of `object` with `args` (first argument first).
HRESULT Call(IDispatch* object, const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
  if (!object) return E_POINTER;
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  // DISPPARAMS takes arguments last first, so (profile, password, dialog, session) is sent as
  // session, dialog, password, profile. The copies share the caller's strings; the caller frees
  // them, not this function.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO excep{};
  VariantInit(result);
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, nullptr);
  // A member that fails may fill these strings for the caller to free; they start null, which
  // SysFreeString accepts.
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  return hr;
}

VARIANT Text(const wchar_t* s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s);
  return v;
}

VARIANT Bool(bool b) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT Short(int n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = static_cast<SHORT>(n);
  return v;
}

void Clear(std::vector<VARIANT>& args) {
  for (auto& a : args) VariantClear(&a);
}

// The object a call answered, asked for its interface `iid`; null when none.
IDispatch* ObjectOf(VARIANT& v, const IID& iid) {
  IDispatch* out = nullptr;
  if (v.vt == VT_DISPATCH && v.pdispVal) v.pdispVal->QueryInterface(iid, reinterpret_cast<void**>(&out));
  // QueryInterface took a reference of its own, so clearing the variant gives up only the one the
  // call returned.
  VariantClear(&v);
  return out;
}

// Takes over args and clears them whether or not the call works. Both flags are passed because the
// same helper reads properties such as Count and calls methods such as GetFirst.
bool Get(IDispatch* object, const wchar_t* name, VARIANT& result, std::vector<VARIANT> args = {}) {
  const HRESULT hr = Call(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args, &result);
  Clear(args);
  return SUCCEEDED(hr);
}

bool GetText(IDispatch* object, const wchar_t* name, std::wstring& text) {
  VARIANT v;
  if (!Get(object, name, v)) return false;
  const bool ok = SUCCEEDED(VariantChangeType(&v, &v, 0, VT_BSTR));
  // SysStringLen keeps the full stored length. A null BSTR counts as success and leaves text as it
  // was.
  if (ok && v.bstrVal) text.assign(v.bstrVal, SysStringLen(v.bstrVal));
  VariantClear(&v);
  return ok;
}

bool GetCount(IDispatch* object, long& count) {
  VARIANT v;
  if (!Get(object, L"Count", v)) return false;
  const bool ok = SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4));
  if (ok) count = v.lVal;
  VariantClear(&v);
  return ok;
}

IDispatch* GetObject(IDispatch* object, const wchar_t* name, const IID& iid, std::vector<VARIANT> args = {}) {
  VARIANT v;
  if (!Get(object, name, v, std::move(args))) return nullptr;
  return ObjectOf(v, iid);
}

struct Releaser {
  IDispatch*& p;
  ~Releaser() {
    if (p) p->Release();
    p = nullptr;
  }
};

}  // namespace

HostAddressBook::~HostAddressBook() {
  if (nameSpace_) nameSpace_->Release();
  if (application_) application_->Release();
}

bool HostAddressBook::Logon() {
  if (nameSpace_) nameSpace_->Release();
  if (application_) application_->Release();
  nameSpace_ = application_ = nullptr;
  if (FAILED(CoCreateInstance(kApplicationClsid, nullptr, CLSCTX_ALL, kApplicationIid,
                              reinterpret_cast<void**>(&application_)))) {
    application_ = nullptr;
    return false;
  }
  nameSpace_ = GetObject(application_, L"GetNamespace", kNameSpaceIid, {Text(L"Mapi")});
  if (!nameSpace_) return false;
  std::vector<VARIANT> args = {Text(L"Outlook"), Text(L""), Bool(true), Bool(true)};
  VARIANT result;
  const HRESULT hr = Call(nameSpace_, L"Logon", DISPATCH_METHOD, args, &result);
  Clear(args);
  VariantClear(&result);
  return SUCCEEDED(hr);
}

bool HostAddressBook::ListAddressLists(std::vector<std::wstring>& names) {
  IDispatch* lists = GetObject(nameSpace_, L"AddressLists", kAddressListsIid);
  Releaser r{lists};
  long n = 0;
  if (!lists || !GetCount(lists, n)) return false;
  for (long i = 1; i <= n; ++i) {
    IDispatch* list = GetObject(lists, L"Item", kAddressListIid, {Short(static_cast<int>(i))});
    Releaser rl{list};
    std::wstring name;
    if (!list || !GetText(list, L"Name", name)) return false;
    names.push_back(name);
  }
  return true;
}

bool HostAddressBook::ListAddressEntries(int k, std::vector<std::pair<std::wstring, std::wstring>>& out) {
  IDispatch* lists = GetObject(nameSpace_, L"AddressLists", kAddressListsIid);
  Releaser r1{lists};
  IDispatch* list = lists ? GetObject(lists, L"Item", kAddressListIid, {Short(k)}) : nullptr;
  Releaser r2{list};
  IDispatch* entries = list ? GetObject(list, L"AddressEntries", kAddressEntriesIid) : nullptr;
  Releaser r3{entries};
  if (!entries) return false;
  IDispatch* entry = GetObject(entries, L"GetFirst", kAddressEntryIid);
  long n = 0;
  if (!GetCount(entries, n)) {
    if (entry) entry->Release();
    return false;
  }
  // Count bounds the walk and the entries object keeps the position. With two entries, GetFirst
  // gives the first, GetNext the second, and a further GetNext runs before the loop ends; anything
  // it returns is released below. An entry missing earlier gives false, with the pairs appended so
  // far left in out.
  for (long i = 0; i < n; ++i) {
    std::wstring address, name;
    if (!entry || !GetText(entry, L"Address", address) || !GetText(entry, L"Name", name)) {
      if (entry) entry->Release();
      return false;
    }
    out.emplace_back(address, name);
    IDispatch* next = GetObject(entries, L"GetNext", kAddressEntryIid);
    entry->Release();
    entry = next;
  }
  if (entry) entry->Release();
  return true;
}

std::wstring PickerEntryLine(const std::wstring& address, const std::wstring& name) {
  const size_t bytes = vqmail::ToAnsi(address).size();
  // A 12-byte address gets 28 blanks plus 5, a 45-byte one just the 5. The fixed 5 guarantee the
  // two blanks that PickerLineAddress searches for.
  return address + std::wstring(bytes < 40 ? 40 - bytes : 0, L' ') + L"     " + name;
}

// Without two blanks in a row find gives npos, and the whole line is returned.
std::wstring PickerLineAddress(const std::wstring& line) { return line.substr(0, line.find(L"  ")); }

// "A" plus "B" gives "A;B"; duplicates are not looked for.
std::wstring AddRecipient(const std::wstring& mailTo, const std::wstring& address) {
  return mailTo.empty() ? address : mailTo + L";" + address;
}

}  // namespace vqoutlook
