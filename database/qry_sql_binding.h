// DbgateBinding: the dbgate.dll entry points that the database session calls, as one object that a test
// replaces with a double. BindDbgateLibrary loads the real library and resolves all thirteen entry points.
#pragma once

#include <memory>

class CQZLog;

class DbgateBinding {
 public:
  virtual ~DbgateBinding() = default;
  // Context index >= 0, or -1 with an error text in `err`.
  virtual int ConnectDb(const char* connect_id, const char* user, const char* password, char* err, int size) = 0;
  // 0 and the answer in *result, or an error code and possibly an error text; both freed with DeleteP.
  virtual int FetchSql(int context, const char* sql, char** result) = 0;
  virtual int DisConnectDb(int context) = 0;
  virtual void DeleteP(char* text) = 0;
  virtual int ReLinkDb(int context, char* err, int size) = 0;
};

// Loads "dbgate.dll" (libdbgate.so) once per process and resolves its entry points in their fixed order.
// nullptr when the library or an entry point is missing; each such failure is logged at Error level
// ("Load dbgate.dll ERROR!", "Get connectDb ERROR!", ...) to `log`. Thread-safe.
std::unique_ptr<DbgateBinding> BindDbgateLibrary(CQZLog* log);
