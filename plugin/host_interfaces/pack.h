// The host's packed messages: datasets of rows with named, typed columns.
// Type letters: 'I' int, 'S' string, 'C' char, 'D' double ('F' is read as double), 'R' raw (a nested pack).
#pragma once

#include "plugin/host_interfaces/iknown.h"

struct UnpackerInterface;

// Builds one pack. Columns are defined first, then values follow row by row in column order.
// Not thread-safe: one packer belongs to one thread at a time.
struct PackerInterface {
  virtual int AddRef() = 0;
  virtual int Release() = 0;
  // Starts a new pack, discarding whatever was packed before.
  virtual void BeginPack() = 0;
  // Defines a column of the current dataset; answers 0, or -1 when rows have already started.
  virtual int AddField(const char* name, char type = 'S', int width = 255, int scale = 4) = 0;
  virtual int AddStr(const char* value) = 0;
  virtual int AddInt(int value) = 0;
  virtual int AddDouble(double value) = 0;
  virtual int AddChar(char value) = 0;
  virtual int AddRaw(const void* data, int length) = 0;
  // Seals the pack; buffer, length and the unpacker below are valid from here on.
  virtual void EndPack() = 0;
  virtual void* GetPackBuf() = 0;
  virtual int GetPackLen() = 0;
  // An unpacker over the finished pack. It belongs to the packer: callers never release it.
  virtual UnpackerInterface* UnPack() = 0;
  // Frees a buffer returned by GetPackBuf (the packer forgets it).
  virtual void FreeMem(void* buffer) = 0;

 protected:
  virtual ~PackerInterface() = default;
};

// Reads one pack. Getters never read outside the pack; an absent field gives null for a string and
// raw, 0 for int, double and char. Scalar getters convert between types (the int getter on an S
// column takes the leading integer, the string getter on I or D gives the decimal text).
// Not thread-safe.
struct UnpackerInterface {
  virtual int Release() = 0;
  virtual int GetColCount() = 0;
  virtual const char* GetColName(int column) = 0;
  virtual char GetColType(int column) = 0;
  virtual int GetColScale(int column) = 0;
  virtual int GetColWidth(int column) = 0;
  virtual const char* GetStrByIndex(int column) = 0;
  virtual const char* GetStr(const char* name) = 0;
  virtual char GetCharByIndex(int column) = 0;
  virtual double GetDoubleByIndex(int column) = 0;
  virtual double GetDouble(const char* name) = 0;
  virtual int GetIntByIndex(int column) = 0;
  virtual int GetInt(const char* name) = 0;
  // Raw bytes of a cell; null and *length 0 when absent. The bytes belong to the unpacker.
  virtual const void* GetRawByIndex(int column, int* length) = 0;
  virtual const void* GetRaw(const char* name, int* length) = 0;
  virtual void Next() = 0;
  // Non-zero once Next has passed the last row (or the dataset has no rows).
  virtual int IsEOF() = 0;
  // Non-zero when the pack holds no data at all.
  virtual int IsEmpty() = 0;
  virtual int GetDatasetCount() = 0;
  // Selects a dataset and moves to its first row; answers 0, or -1 for an index out of range.
  virtual int SetCurrentDatasetByIndex(int index) = 0;
  virtual int GetRowCount() = 0;
  // Back to the first row of the current dataset.
  virtual void First() = 0;

 protected:
  virtual ~UnpackerInterface() = default;
};

// The host's pack service, found on the root interface under kPackServiceName.
struct IPackService : IKnown {
  // A new packer; the caller releases it. Only version 2 is made.
  virtual PackerInterface* GetPacker(int version) = 0;
  // An unpacker over a copy of `length` bytes, or null when they are not a well-formed pack.
  // The caller releases it.
  virtual UnpackerInterface* GetUnPacker(const void* buffer, int length) = 0;
};
