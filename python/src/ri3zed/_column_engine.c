/*
 * The column functions' inner loop, for CPython: the records are padded and
 * gathered by index into one buffer, each index's blocks go through one call
 * of the library's export (reached through the address ctypes found, so this
 * module links nothing of the library), and the output is cut back into
 * bytes objects. Python spends about as long per record on this as the
 * cipher does, which is what this file saves.
 *
 * transform(records, indices, pad_byte, function, key, call_limit):
 *   records    a list of bytes or bytearray;
 *   indices    a list of ints in 0..31, one a record, or None with key;
 *   function   the export's address (DesEnc/DesDec with key, ZuEnc/ZuDec
 *              with indices), or 0 to check the arguments only: True;
 *   key        8 bytes, or None;
 * returns the list of results; None when the library refused a call;
 * NotImplemented when a record or an index is not in that form (or a record
 * is longer than one call takes), so that the caller checks and converts
 * them, raising what the single-record functions raise, and asks again.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdint.h>
#include <string.h>

#define INDEX_COUNT 32
#define BLOCK 8
#define MAX_LENGTH 2147483640 /* RI3ZED_MAX_LENGTH */

typedef int32_t (*des_function)(const unsigned char*, int32_t, unsigned char*,
                                const unsigned char*);
typedef int32_t (*zu_function)(const unsigned char*, int32_t, unsigned char*, int32_t);

/* A store the compiler cannot drop: the buffer held plain text. */
static void wipe(unsigned char* buffer, size_t length) {
#if defined(__GNUC__)
    memset(buffer, 0, length);
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
#else
    volatile unsigned char* bytes = buffer;
    while (length--) {
        *bytes++ = 0;
    }
#endif
}

static int record_bytes(PyObject* record, const char** start, Py_ssize_t* length) {
    if (PyBytes_CheckExact(record)) {
        *start = PyBytes_AS_STRING(record);
        *length = PyBytes_GET_SIZE(record);
        return 1;
    }
    if (PyByteArray_CheckExact(record)) {
        *start = PyByteArray_AS_STRING(record);
        *length = PyByteArray_GET_SIZE(record);
        return 1;
    }
    /* Set on every path: the second pass over the records, which the first
       pass checked, reads them without looking at the result. */
    *start = NULL;
    *length = 0;
    return 0;
}

static int index_of(PyObject* indices, Py_ssize_t position) {
    PyObject* item = PyList_GET_ITEM(indices, position);
    if (!PyLong_CheckExact(item)) {
        return -1;
    }
    int overflow = 0;
    long index = PyLong_AsLongAndOverflow(item, &overflow);
    return overflow || index < 0 || index >= INDEX_COUNT ? -1 : (int)index;
}

static PyObject* transform(PyObject* module, PyObject* arguments) {
    (void)module;
    PyObject *records, *indices, *function_address, *key;
    int pad_byte;
    Py_ssize_t call_limit;
    if (!PyArg_ParseTuple(arguments, "O!OiOOn", &PyList_Type, &records, &indices, &pad_byte,
                          &function_address, &key, &call_limit)) {
        return NULL;
    }
    int by_index = indices != Py_None;
    Py_ssize_t count = PyList_GET_SIZE(records);
    if ((by_index && (!PyList_Check(indices) || PyList_GET_SIZE(indices) != count)) ||
        (!by_index && (!PyBytes_CheckExact(key) || PyBytes_GET_SIZE(key) != BLOCK)) ||
        call_limit < BLOCK || call_limit > MAX_LENGTH || call_limit % BLOCK != 0) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    void* function = PyLong_AsVoidPtr(function_address);
    if (function == NULL && PyErr_Occurred()) {
        return NULL;
    }

    /* Padded bytes a key, then where each key's blocks start. */
    Py_ssize_t group_start[INDEX_COUNT + 1] = {0};
    unsigned char group_used[INDEX_COUNT] = {0};
    for (Py_ssize_t position = 0; position < count; position++) {
        const char* start;
        Py_ssize_t length;
        int index = by_index ? index_of(indices, position) : 0;
        if (!record_bytes(PyList_GET_ITEM(records, position), &start, &length) ||
            length > MAX_LENGTH || index < 0) {
            Py_RETURN_NOTIMPLEMENTED;
        }
        group_start[index + 1] += (length + BLOCK - 1) / BLOCK * BLOCK;
        group_used[index] = 1;
    }
    if (function == NULL) {
        Py_RETURN_TRUE; /* the arguments are checked, and nothing is called */
    }
    for (int index = 0; index < INDEX_COUNT; index++) {
        group_start[index + 1] += group_start[index];
    }
    Py_ssize_t total = group_start[INDEX_COUNT];

    /* Where each record's output starts, and its length: a bytearray may be
       resized by another thread while the calls run without the GIL. */
    Py_ssize_t* placed = PyMem_Malloc((size_t)(count ? count : 1) * 2 * sizeof(Py_ssize_t));
    unsigned char* buffer = PyMem_Malloc((size_t)(total ? total : 1));
    if (placed == NULL || buffer == NULL) {
        PyMem_Free(placed);
        PyMem_Free(buffer);
        return PyErr_NoMemory();
    }
    Py_ssize_t cursor[INDEX_COUNT];
    memcpy(cursor, group_start, sizeof cursor);
    for (Py_ssize_t position = 0; position < count; position++) {
        const char* start;
        Py_ssize_t length;
        int index = by_index ? index_of(indices, position) : 0;
        record_bytes(PyList_GET_ITEM(records, position), &start, &length);
        Py_ssize_t padded = (length + BLOCK - 1) / BLOCK * BLOCK;
        placed[2 * position] = cursor[index];
        placed[2 * position + 1] = padded;
        memcpy(buffer + cursor[index], start, (size_t)length);
        memset(buffer + cursor[index] + length, pad_byte, (size_t)(padded - length));
        cursor[index] += padded;
    }

    /* The records are copied: the calls need no Python object. */
    unsigned char key_bytes[BLOCK];
    if (!by_index) {
        memcpy(key_bytes, PyBytes_AS_STRING(key), BLOCK);
    }
    int refused = 0, mismatched = 0;
    Py_BEGIN_ALLOW_THREADS;
    for (int index = 0; index < INDEX_COUNT && !refused && !mismatched; index++) {
        if (!group_used[index]) {
            continue;
        }
        Py_ssize_t chunk = group_start[index];
        do { /* a key whose records are all empty still makes its call */
            Py_ssize_t left = group_start[index + 1] - chunk;
            int32_t length = (int32_t)(left < call_limit ? left : call_limit);
            unsigned char* pointer = length ? buffer + chunk : NULL;
            int32_t result = by_index
                                 ? ((zu_function)function)(pointer, length, pointer, index)
                                 : ((des_function)function)(pointer, length, pointer, key_bytes);
            refused = result == -1;
            mismatched = !refused && result != length;
            chunk += length;
        } while (chunk < group_start[index + 1] && !refused && !mismatched);
    }
    Py_END_ALLOW_THREADS;
    wipe(key_bytes, sizeof key_bytes);

    PyObject* results = NULL;
    if (mismatched) {
        PyErr_SetString(PyExc_RuntimeError,
                        "the library returned another length than the input's rounded up");
    } else if (refused) {
        Py_INCREF(Py_None);
        results = Py_None;
    } else if ((results = PyList_New(count)) != NULL) {
        for (Py_ssize_t position = 0; position < count; position++) {
            PyObject* result = PyBytes_FromStringAndSize((const char*)buffer + placed[2 * position],
                                                         placed[2 * position + 1]);
            if (result == NULL) {
                Py_CLEAR(results);
                break;
            }
            PyList_SET_ITEM(results, position, result);
        }
    }
    wipe(buffer, (size_t)total);
    PyMem_Free(buffer);
    PyMem_Free(placed);
    return results;
}

static PyMethodDef methods[] = {
    {"transform", transform, METH_VARARGS,
     "Pads, gathers, transforms and splits a column of records."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_column_engine",
    "The column functions' inner loop.",
    -1,
    methods,
    NULL,
    NULL,
    NULL,
    NULL,
};

PyMODINIT_FUNC PyInit__column_engine(void) { return PyModule_Create(&module_definition); }
