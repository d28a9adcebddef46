// A dbgate that stops after fetchSqlEx: binding must fail at batchExecuteSql.
#define EXPORT extern "C" __attribute__((visibility("default")))
EXPORT int connectDb(const char*, const char*, const char*, char*, int) { return -1; }
EXPORT int fetchSql(int, const char*, char**) { return -1; }
EXPORT int executeSql(int, const char*, char**) { return -1; }
EXPORT int disConnectDb(int) { return -1; }
EXPORT void deleteP(char*) {}
EXPORT int fetchSqlEx(int, const char*, int, char**) { return -1; }
