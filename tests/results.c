/* A C program's switch over each function's results: it compiles only
 * while every result of one function has a value of its own, and a result
 * added to an enumeration but not here is a warning (an error in the test
 * builds). document_test calls them with what each function returns. */
#include <initfile/initfile.h>

const char* ini_set_result_name(int result) {
  switch (result) {
    case INI_SET_REPLACED:
      return "INI_SET_REPLACED";
    case INI_SET_APPENDED:
      return "INI_SET_APPENDED";
    case INI_OUT_OF_MEMORY:
      return "INI_OUT_OF_MEMORY";
  }
  return "";
}

const char* ini_put_result_name(int result) {
  switch (result) {
    case INI_PUT_REPLACED:
      return "INI_PUT_REPLACED";
    case INI_PUT_APPENDED:
      return "INI_PUT_APPENDED";
    case INI_OUT_OF_MEMORY:
      return "INI_OUT_OF_MEMORY";
  }
  return "";
}

const char* ini_remove_result_name(IniRemoveResult result) {
  switch (result) {
    case INI_REMOVED:
      return "INI_REMOVED";
    case INI_ABSENT:
      return "INI_ABSENT";
  }
  return "";
}

const char* ini_store_result_name(IniStoreResult result) {
  switch (result) {
    case INI_STORED:
      return "INI_STORED";
    case INI_STORE_CANNOT_CREATE:
      return "INI_STORE_CANNOT_CREATE";
    case INI_STORE_WRITE_FAILED:
      return "INI_STORE_WRITE_FAILED";
    case INI_STORE_UNREPRESENTABLE:
      return "INI_STORE_UNREPRESENTABLE";
    case INI_STORE_MALFORMED:
      return "INI_STORE_MALFORMED";
    case INI_STORE_OUT_OF_MEMORY:
      return "INI_STORE_OUT_OF_MEMORY";
    case INI_STORE_BUSY:
      return "INI_STORE_BUSY";
    case INI_STORE_NOT_DURABLE:
      return "INI_STORE_NOT_DURABLE";
  }
  return "";
}

const char* ini_load_failure_name(IniLoadFailure failure) {
  switch (failure) {
    case INI_LOAD_OK:
      return "INI_LOAD_OK";
    case INI_LOAD_CANNOT_OPEN:
      return "INI_LOAD_CANNOT_OPEN";
    case INI_LOAD_READ_ERROR:
      return "INI_LOAD_READ_ERROR";
    case INI_LOAD_MALFORMED:
      return "INI_LOAD_MALFORMED";
    case INI_LOAD_OUT_OF_MEMORY:
      return "INI_LOAD_OUT_OF_MEMORY";
  }
  return "";
}
