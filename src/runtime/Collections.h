#pragma once

// Plain containers of untyped pointers for the RDP code: a FIFO queue, a
// growable array list and a chained hash table. They store pointers only;
// what the pointers point to stays the caller's unless a free function is
// installed. None of them locks, whatever `synchronized` says: each is used
// by the one connection thread that owns it.

#include <cstdint>

// ---------------------------------------------------------------- queue

struct ListNode {
    void* data;
    ListNode* previous;
    ListNode* next;
};

struct _LIST {
    int32_t count;
    ListNode* head;
    ListNode* tail;
};
typedef _LIST LIST;

LIST* list_new();
void list_enqueue(LIST* list, void* data);
void* list_dequeue(LIST* list);
void* list_peek(LIST* list);
// The data after the first node holding `data`; null when that node is the
// last or no node holds `data`.
void* list_next(LIST* list, void* data);
// Unlinks the first node holding `data`; returns `data`, or null when none.
void* list_remove(LIST* list, void* data);
int32_t list_size(LIST* list);
// Frees the nodes and the queue, not the data.
void list_free(LIST* list);

// ---------------------------------------------------------------- array list

typedef void (*ARRAY_LIST_ITEM_FREE_FN)(void* item);

struct _wArrayList {
    int32_t capacity;
    int32_t growthFactor;
    bool synchronized;
    int32_t count;
    void** items;
    ARRAY_LIST_ITEM_FREE_FN itemFree;
};
typedef _wArrayList wArrayList;

// Capacity 32, growth factor 2; null when memory is short.
wArrayList* ArrayList_New(bool synchronized);
void ArrayList_Free(wArrayList* list);

int32_t ArrayList_Capacity(wArrayList* list);
int32_t ArrayList_Count(wArrayList* list);
bool ArrayList_IsSynchronized(wArrayList* list);
bool ArrayList_IsFixedSized(wArrayList* list);
bool ArrayList_IsReadOnly(wArrayList* list);
void ArrayList_Lock(wArrayList* list);
void ArrayList_Unlock(wArrayList* list);

// Null for an index outside 0 .. count - 1.
void* ArrayList_GetItem(wArrayList* list, int32_t index);
// Ignored for an index outside 0 .. count - 1.
void ArrayList_SetItem(wArrayList* list, int32_t index, void* item);
// Appends; the new count, or -1 when the array could not grow.
int32_t ArrayList_Add(wArrayList* list, void* item);
// Inserts before `index`; index == count appends. False when the index is
// outside 0 .. count (nothing inserted) or the array could not grow.
bool ArrayList_Insert(wArrayList* list, int32_t index, void* item);
// Removes the first occurrence (by pointer); true also when absent.
bool ArrayList_Remove(wArrayList* list, void* item);
// Removes the item at index; an index outside 0 .. count - 1 removes
// nothing. True.
bool ArrayList_RemoveAt(wArrayList* list, int32_t index);
// Whether the list holds the pointer.
bool ArrayList_Contains(wArrayList* list, void* item);
// First / last index of the pointer among items start .. start + count - 1
// (a negative start counts as 0, a negative count as the item count; never
// beyond the last item), or -1.
int32_t ArrayList_IndexOf(wArrayList* list, void* item, int32_t start, int32_t count);
int32_t ArrayList_LastIndexOf(wArrayList* list, void* item, int32_t start, int32_t count);
// itemFree (when set) on every item; count 0; the capacity stays.
void ArrayList_Clear(wArrayList* list);
// Opens (count > 0) or closes (count < 0) a gap of |count| slots at index.
// False when the array could not grow or the range lies outside the items.
bool ArrayList_Shift(wArrayList* list, int32_t index, int32_t count);

// ---------------------------------------------------------------- hash table

typedef int (*HASH_TABLE_KEY_COMPARE_FN)(void* key1, void* key2);
typedef int (*HASH_TABLE_VALUE_COMPARE_FN)(void* value1, void* value2);
typedef uint64_t (*HASH_TABLE_HASH_FN)(void* key);
typedef void (*HASH_TABLE_KEY_FREE_FN)(void* key);
typedef void (*HASH_TABLE_VALUE_FREE_FN)(void* value);
typedef void (*HASH_TABLE_FREE_FN)(void* context, void* key, void* value);

struct HashTableEntry {
    void* key;
    void* value;
    HashTableEntry* next;
};

struct wHashTable {
    bool synchronized;
    int64_t bucketCount;
    int64_t count;
    float idealRatio;
    float lowerRehashThreshold;
    float upperRehashThreshold;
    HashTableEntry** buckets;
    // Zero when the two match. The defaults compare the pointers.
    HASH_TABLE_KEY_COMPARE_FN keyCompare;
    HASH_TABLE_VALUE_COMPARE_FN valueCompare;
    // The default is the key pointer shifted right by 4 bits.
    HASH_TABLE_HASH_FN hashFunction;
    HASH_TABLE_KEY_FREE_FN keyFree;
    HASH_TABLE_VALUE_FREE_FN valueFree;
    void* freeContext;
    HASH_TABLE_FREE_FN freeFunction;
};

// 64 buckets, ratios 3 / 0 / 15; null when memory is short.
wHashTable* HashTable_New(bool synchronized);
// keyFree and valueFree (not freeFunction) on every entry, then frees all.
void HashTable_Free(wHashTable* table);
// 0 on success; -1 for a null key or value or a failed allocation. A
// present key takes the new key pointer and value (freeing the old ones
// through keyFree / valueFree when they differ).
int HashTable_Add(wHashTable* table, void* key, void* value);
bool HashTable_Remove(wHashTable* table, void* key);
HashTableEntry* HashTable_Get(wHashTable* table, void* key);
void* HashTable_GetItemValue(wHashTable* table, void* key);
// Replaces the value of a present key (no free function runs).
bool HashTable_SetItemValue(wHashTable* table, void* key, void* value);
bool HashTable_ContainsKey(wHashTable* table, void* key);
bool HashTable_Contains(wHashTable* table, void* key);
bool HashTable_ContainsValue(wHashTable* table, void* value);
int64_t HashTable_Count(wHashTable* table);
// A new array (release with free) of every key, bucket by bucket; the
// count. An empty table gives 0 and a null array.
int64_t HashTable_GetKeys(wHashTable* table, void*** keys);
// freeFunction, keyFree and valueFree on every entry; count 0; 5 buckets.
void HashTable_Clear(wHashTable* table);
void HashTable_SetIdealRatio(wHashTable* table, float idealRatio, float lowerThreshold, float upperThreshold);
void HashTable_SetFreeFunction(wHashTable* table, void* context, HASH_TABLE_FREE_FN function);
// 5381, then * 33 + byte for each byte of the zero-terminated key.
uint64_t HashTable_StringHashFunction(void* key);
// Moves every entry into `bucketCount` buckets; 0 picks a near-prime of
// count / idealRatio (at least 5). A failed allocation keeps the table.
void HashTable_Rehash(wHashTable* table, int64_t bucketCount);
// The bucket count that HashTable_Rehash(table, 0) picks for `count`
// entries at the given ratio.
int64_t HashTable_IdealBucketCount(int64_t count, float idealRatio);
