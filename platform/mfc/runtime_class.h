// Run-time class records: a class's name, size and creation function, for
// windows that are made by name.
#pragma once

class CWnd;

struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  CWnd* (*m_pfnCreateObject)();

  // A new object of the class, or nullptr when it is not creatable.
  CWnd* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
};
