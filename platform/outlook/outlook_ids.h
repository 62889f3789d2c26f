// Class and interface identifiers of the host mail program's automation
// objects that the address-list picker binds to.
#pragma once

#include <windows.h>

namespace vqoutlook {

// {0006F03A-0000-0000-C000-000000000046}: the application class.
constexpr CLSID kApplicationClsid = {0x0006F03A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kApplicationIid = {0x00063001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kNameSpaceIid = {0x00063002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kAddressListsIid = {0x00063048, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kAddressListIid = {0x00063049, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kAddressEntriesIid = {0x0006304A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kAddressEntryIid = {0x0006304B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The fixture file the stand-in serves, beside its DLL.
constexpr char kFixtureName[] = "outlook-fixture.txt";

}  // namespace vqoutlook
