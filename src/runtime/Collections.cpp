/*
 * Provides three containers of untyped pointers: a doubly linked queue, a growing array and a hash
 * table with chained buckets. All are allocated with the C allocator and must be released through
 * their own free functions. The queue never frees the data it carries, while the array and the
 * table call optional callbacks for their contents. The array's insertions and removals go through
 * one shift routine, and the table's lookups through one bucket calculation that rehashing repeats
 * for the new size. Nothing here takes a lock, so callers that share a container between threads
 * must serialise access.
 */
#include "runtime/Collections.h"

#include <cstdlib>
#include <cstring>
#include <limits>

// ---------------------------------------------------------------- queue

LIST* list_new() {
    LIST* list = static_cast<LIST*>(std::calloc(1, sizeof(LIST)));
    return list;
}

// Appends at the tail, so list_dequeue returns items in order of arrival. If the node cannot be
// allocated the item is not queued and the count stays as it was; a caller can notice this only
// through list_size.
void list_enqueue(LIST* list, void* data) {
    ListNode* node = static_cast<ListNode*>(std::calloc(1, sizeof(ListNode)));
    if (!node) return;
    node->data = data;
    node->previous = list->tail;
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    ++list->count;
}

// A missing neighbour means the node is at that end, so head or tail moves instead; for a sole
// node both become null. Only the node is freed, never its data.
static void unlink(LIST* list, ListNode* node) {
    if (node->previous)
        node->previous->next = node->next;
    else
        list->head = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        list->tail = node->previous;
    --list->count;
    std::free(node);
}

// Null means an empty queue, but also a stored null pointer; list_size tells the two apart.
void* list_dequeue(LIST* list) {
    ListNode* node = list->head;
    if (!node) return nullptr;
    void* data = node->data;
    unlink(list, node);
    return data;
}

void* list_peek(LIST* list) { return list->head ? list->head->data : nullptr; }

static ListNode* findNode(LIST* list, void* data) {
    for (ListNode* node = list->head; node; node = node->next)
        if (node->data == data) return node;
    return nullptr;
}

// The position is found by searching for the data pointer from the head, so each step of a walk is
// linear. With duplicates the first one counts: in A, B, A, C the successor of A is B, and a walk
// by list_next never reaches C.
void* list_next(LIST* list, void* data) {
    ListNode* node = findNode(list, data);
    return node && node->next ? node->next->data : nullptr;
}

// Removes only the first node that holds the pointer and hands the data back to the caller.
void* list_remove(LIST* list, void* data) {
    ListNode* node = findNode(list, data);
    if (!node) return nullptr;
    unlink(list, node);
    return data;
}

int32_t list_size(LIST* list) { return list->count; }

// Data still queued is not freed, so a caller that owns it must drain the queue first.
void list_free(LIST* list) {
    if (!list) return;
    while (list->head) list_dequeue(list);
    std::free(list);
}

// ---------------------------------------------------------------- array list

wArrayList* ArrayList_New(bool synchronized) {
    wArrayList* list = static_cast<wArrayList*>(std::calloc(1, sizeof(wArrayList)));
    if (!list) return nullptr;
    list->capacity = 32;
    list->growthFactor = 2;
    list->synchronized = synchronized;
    // The slots are a separate block because growTo reallocates them; the list's address therefore
    // stays valid as it grows.
    list->items = static_cast<void**>(std::calloc(static_cast<size_t>(list->capacity), sizeof(void*)));
    if (!list->items) {
        std::free(list);
        return nullptr;
    }
    return list;
}

void ArrayList_Free(wArrayList* list) {
    if (!list) return;
    ArrayList_Clear(list);
    std::free(list->items);
    std::free(list);
}

int32_t ArrayList_Capacity(wArrayList* list) { return list->capacity; }
int32_t ArrayList_Count(wArrayList* list) { return list->count; }
bool ArrayList_IsSynchronized(wArrayList* list) { return list->synchronized; }
bool ArrayList_IsFixedSized(wArrayList*) { return false; }
bool ArrayList_IsReadOnly(wArrayList*) { return false; }
void ArrayList_Lock(wArrayList*) {}
void ArrayList_Unlock(wArrayList*) {}

static bool inItems(const wArrayList* list, int32_t index) { return index >= 0 && index < list->count; }

void* ArrayList_GetItem(wArrayList* list, int32_t index) { return inItems(list, index) ? list->items[index] : nullptr; }

// Replaces an existing item only; it neither extends the list nor calls itemFree for the old item.
void ArrayList_SetItem(wArrayList* list, int32_t index, void* item) {
    if (inItems(list, index)) list->items[index] = item;
}

// Multiplies the capacity by the growth factor until `needed` slots fit.
static bool growTo(wArrayList* list, int64_t needed) {
    // The need is passed as 64 bits so that count plus an increment cannot overflow. From 32 slots
    // with factor 2, a need of 33 gives 64.
    if (needed <= list->capacity) return true;
    // A factor of 1 or less would never reach the need and the loop would not end, so 2 is used
    // instead.
    const int64_t factor = list->growthFactor > 1 ? list->growthFactor : 2;
    int64_t capacity = list->capacity > 0 ? list->capacity : 1;
    while (capacity < needed) capacity *= factor;
    if (capacity > std::numeric_limits<int32_t>::max()) return false;
    void** items = static_cast<void**>(std::realloc(list->items, static_cast<size_t>(capacity) * sizeof(void*)));
    // On failure realloc leaves the old block valid, and the list still points to it, so the items
    // survive.
    if (!items) return false;
    list->items = items;
    list->capacity = static_cast<int32_t>(capacity);
    return true;
}

// Opens a gap of count slots at index, or for a negative count removes that many items from there.
// With [a, b, c], index 1 and count 1 move b and c up one; count -1 instead moves c into slot 1
// and leaves two items. Removed items are not passed to itemFree.
bool ArrayList_Shift(wArrayList* list, int32_t index, int32_t count) {
    if (count > 0) {
        if (index < 0 || index > list->count) return false;
        if (!growTo(list, static_cast<int64_t>(list->count) + count)) return false;
        // The ranges overlap, which memmove allows and memcpy does not. The opened slots keep
        // their old contents, so the caller must fill them, as ArrayList_Insert does.
        std::memmove(&list->items[index + count], &list->items[index],
                     static_cast<size_t>(list->count - index) * sizeof(void*));
        list->count += count;
    } else if (count < 0) {
        // Widened before negation because the smallest int32_t has no positive counterpart in 32
        // bits.
        const int64_t removed = -static_cast<int64_t>(count);
        if (index < 0 || index + removed > list->count) return false;
        const int64_t behind = list->count - index - removed;
        if (behind > 0)
            std::memmove(&list->items[index], &list->items[index + removed], static_cast<size_t>(behind) * sizeof(void*));
        list->count -= static_cast<int32_t>(removed);
        list->items[list->count] = nullptr;
    }
    return true;
}

// Returns the new count, not the index: the first item added gives 1. A failed growth gives -1 and
// leaves the list unchanged.
int32_t ArrayList_Add(wArrayList* list, void* item) {
    if (!growTo(list, static_cast<int64_t>(list->count) + 1)) return -1;
    list->items[list->count++] = item;
    return list->count;
}

bool ArrayList_Insert(wArrayList* list, int32_t index, void* item) {
    // index == count is the position after the last item: an append.
    if (index < 0 || index > list->count) return false;
    if (!ArrayList_Shift(list, index, 1)) return false;
    list->items[index] = item;
    return true;
}

// True is returned for an index outside the items too, so the result does not tell whether
// something was removed.
bool ArrayList_RemoveAt(wArrayList* list, int32_t index) {
    if (inItems(list, index)) ArrayList_Shift(list, index, -1);
    return true;
}

bool ArrayList_Remove(wArrayList* list, void* item) {
    const int32_t index = ArrayList_IndexOf(list, item, 0, -1);
    if (index >= 0) ArrayList_Shift(list, index, -1);
    return true;
}

bool ArrayList_Contains(wArrayList* list, void* item) { return ArrayList_IndexOf(list, item, 0, -1) >= 0; }

// The scanned range [first, end) clipped to the items.
static void scanRange(const wArrayList* list, int32_t start, int32_t count, int64_t& first, int64_t& end) {
    // A negative start means 0 and a negative count means up to the last item. With 5 items, start
    // 3 and count 4, the end is 7 clipped to 5, so slots 3 and 4 are scanned. A start past the
    // items leaves end at or below first, and the loops do not run.
    first = start < 0 ? 0 : start;
    const int64_t n = count < 0 ? list->count : count;
    end = first + n;
    if (end > list->count) end = list->count;
}

int32_t ArrayList_IndexOf(wArrayList* list, void* item, int32_t start, int32_t count) {
    int64_t first, end;
    scanRange(list, start, count, first, end);
    for (int64_t i = first; i < end; ++i)
        if (list->items[i] == item) return static_cast<int32_t>(i);
    return -1;
}

// Start is the low end of the range, as in ArrayList_IndexOf, not the place where the backward
// scan begins.
int32_t ArrayList_LastIndexOf(wArrayList* list, void* item, int32_t start, int32_t count) {
    int64_t first, end;
    scanRange(list, start, count, first, end);
    for (int64_t i = end - 1; i >= first; --i)
        if (list->items[i] == item) return static_cast<int32_t>(i);
    return -1;
}

// The allocated slots are kept for reuse. Count drops only after the loop, so itemFree must not
// change the list.
void ArrayList_Clear(wArrayList* list) {
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->itemFree) list->itemFree(list->items[i]);
        list->items[i] = nullptr;
    }
    list->count = 0;
}

// ---------------------------------------------------------------- hash table

static int pointerCompare(void* a, void* b) { return a == b ? 0 : 1; }
// Heap addresses usually end in zero bits, which would leave many buckets unused. With 64 buckets,
// 0x1000 and 0x1010 become 256 and 257 and land in buckets 0 and 1.
static uint64_t pointerHash(void* key) { return reinterpret_cast<uintptr_t>(key) >> 4; }

// The bucket count is a parameter so that HashTable_Rehash can place entries in an array not yet
// installed in the table.
static uint64_t bucketOf(const wHashTable* table, void* key, int64_t bucketCount) {
    return table->hashFunction(key) % static_cast<uint64_t>(bucketCount);
}

wHashTable* HashTable_New(bool synchronized) {
    wHashTable* table = static_cast<wHashTable*>(std::calloc(1, sizeof(wHashTable)));
    if (!table) return nullptr;
    table->synchronized = synchronized;
    table->bucketCount = 64;
    table->idealRatio = 3.0f;
    // A lower threshold of 0 turns off shrinking in HashTable_Remove.
    table->lowerRehashThreshold = 0.0f;
    table->upperRehashThreshold = 15.0f;
    table->buckets = static_cast<HashTableEntry**>(std::calloc(static_cast<size_t>(table->bucketCount), sizeof(HashTableEntry*)));
    if (!table->buckets) {
        std::free(table);
        return nullptr;
    }
    // The comparison returns 0 for equal, as strcmp does. A replacement must agree with
    // hashFunction: keys that compare equal must hash alike, or findEntry looks in the wrong
    // bucket.
    table->keyCompare = pointerCompare;
    table->valueCompare = pointerCompare;
    table->hashFunction = pointerHash;
    return table;
}

void HashTable_Free(wHashTable* table) {
    if (!table) return;
    for (int64_t b = 0; b < table->bucketCount; ++b) {
        HashTableEntry* entry = table->buckets[b];
        while (entry) {
            // The successor is saved first because the entry is freed before the loop moves on.
            HashTableEntry* next = entry->next;
            if (table->keyFree) table->keyFree(entry->key);
            if (table->valueFree) table->valueFree(entry->value);
            std::free(entry);
            entry = next;
        }
    }
    std::free(table->buckets);
    std::free(table);
}

int64_t HashTable_IdealBucketCount(int64_t count, float idealRatio) {
    int64_t ratio = static_cast<int64_t>(idealRatio);
    // Keeps a ratio below 1, which truncates to 0, from causing a division by zero.
    if (ratio < 1) ratio = 1;
    int64_t n = count / ratio;
    if (n < 5) return 5;
    n |= 1;
    // The first number from there without an odd divisor from 3 to 49
    // (other than itself) counts as prime.
    for (;;) {
        bool composite = false;
        // For 961 entries and ratio 3, n starts at 320 and becomes 321; 321, 323, 325, 327 and 329
        // have small divisors, so 331 is returned. The test d != n lets a small prime such as 7
        // pass.
        for (int64_t d = 3; d <= 49 && !composite; d += 2) composite = d != n && n % d == 0;
        if (!composite) return n;
        n += 2;
    }
}

// A bucketCount of 0 asks for the ideal size. Entries are relinked, not copied, so pointers from
// HashTable_Get stay valid, though the order within a bucket can change. If the new array cannot
// be allocated the table goes on with the old one.
void HashTable_Rehash(wHashTable* table, int64_t bucketCount) {
    if (bucketCount == 0) bucketCount = HashTable_IdealBucketCount(table->count, table->idealRatio);
    if (bucketCount <= 0 || bucketCount == table->bucketCount) return;
    HashTableEntry** buckets = static_cast<HashTableEntry**>(std::calloc(static_cast<size_t>(bucketCount), sizeof(HashTableEntry*)));
    if (!buckets) return;
    for (int64_t b = 0; b < table->bucketCount; ++b) {
        HashTableEntry* entry = table->buckets[b];
        while (entry) {
            HashTableEntry* next = entry->next;
            const uint64_t slot = bucketOf(table, entry->key, bucketCount);
            entry->next = buckets[slot];
            buckets[slot] = entry;
            entry = next;
        }
    }
    std::free(table->buckets);
    table->buckets = buckets;
    table->bucketCount = bucketCount;
}

static HashTableEntry* findEntry(wHashTable* table, void* key) {
    for (HashTableEntry* e = table->buckets[bucketOf(table, key, table->bucketCount)]; e; e = e->next)
        if (table->keyCompare(key, e->key) == 0) return e;
    return nullptr;
}

int HashTable_Add(wHashTable* table, void* key, void* value) {
    // A result of -1, here or for a failed allocation, means that nothing was stored, so key and
    // value still belong to the caller.
    if (!key || !value) return -1;
    if (HashTableEntry* entry = findEntry(table, key)) {
        // An equal key at another address replaces the stored one, which goes to keyFree. The
        // pointer tests keep a key or value that is passed in again from being freed while still
        // in use.
        if (entry->key != key) {
            if (table->keyFree) table->keyFree(entry->key);
            entry->key = key;
        }
        if (entry->value != value) {
            if (table->valueFree) table->valueFree(entry->value);
            entry->value = value;
        }
        return 0;
    }
    HashTableEntry* entry = static_cast<HashTableEntry*>(std::malloc(sizeof(HashTableEntry)));
    if (!entry) return -1;
    const uint64_t slot = bucketOf(table, key, table->bucketCount);
    entry->key = key;
    entry->value = value;
    entry->next = table->buckets[slot];
    table->buckets[slot] = entry;
    ++table->count;
    // Without the first test, a limit at or below the ideal ratio could trigger a rehash on nearly
    // every insertion. By default the 961st entry exceeds 64 * 15 = 960 and the table grows to 331
    // buckets.
    if (table->upperRehashThreshold > table->idealRatio &&
        static_cast<float>(table->count) / static_cast<float>(table->bucketCount) > table->upperRehashThreshold)
        HashTable_Rehash(table, 0);
    return 0;
}

bool HashTable_Remove(wHashTable* table, void* key) {
    // The link is the address of the pointer that leads to the entry, so the first entry of a
    // bucket needs no special case.
    HashTableEntry** link = &table->buckets[bucketOf(table, key, table->bucketCount)];
    for (; *link; link = &(*link)->next) {
        HashTableEntry* entry = *link;
        if (table->keyCompare(key, entry->key) != 0) continue;
        // The key argument is not used after this call, so the caller may pass the stored key
        // pointer itself.
        if (table->keyFree) table->keyFree(entry->key);
        if (table->valueFree) table->valueFree(entry->value);
        *link = entry->next;
        std::free(entry);
        --table->count;
        if (table->lowerRehashThreshold > 0.0f &&
            static_cast<float>(table->count) / static_cast<float>(table->bucketCount) < table->lowerRehashThreshold)
            HashTable_Rehash(table, 0);
        // The search must end here, since a rehash frees the bucket array that link may point
        // into.
        return true;
    }
    return false;
}

HashTableEntry* HashTable_Get(wHashTable* table, void* key) { return findEntry(table, key); }

void* HashTable_GetItemValue(wHashTable* table, void* key) {
    HashTableEntry* entry = findEntry(table, key);
    return entry ? entry->value : nullptr;
}

// Changes an existing entry only. Unlike HashTable_Add it does not call valueFree, so the replaced
// value remains the caller's concern.
bool HashTable_SetItemValue(wHashTable* table, void* key, void* value) {
    HashTableEntry* entry = findEntry(table, key);
    if (!entry) return false;
    entry->value = value;
    return true;
}

bool HashTable_ContainsKey(wHashTable* table, void* key) { return findEntry(table, key) != nullptr; }
bool HashTable_Contains(wHashTable* table, void* key) { return HashTable_ContainsKey(table, key); }

// Values are not indexed, so this visits the whole table; by default it compares pointers, not
// contents.
bool HashTable_ContainsValue(wHashTable* table, void* value) {
    for (int64_t b = 0; b < table->bucketCount; ++b)
        for (HashTableEntry* e = table->buckets[b]; e; e = e->next)
            if (table->valueCompare(value, e->value) == 0) return true;
    return false;
}

int64_t HashTable_Count(wHashTable* table) { return table->count; }

// The caller releases the array with std::free, but the keys in it still belong to the table. A
// failed allocation looks like an empty table: null and 0.
int64_t HashTable_GetKeys(wHashTable* table, void*** keys) {
    *keys = nullptr;
    if (table->count == 0) return 0;
    void** array = static_cast<void**>(std::malloc(static_cast<size_t>(table->count) * sizeof(void*)));
    if (!array) return 0;
    int64_t i = 0;
    for (int64_t b = 0; b < table->bucketCount; ++b)
        for (HashTableEntry* e = table->buckets[b]; e; e = e->next) array[i++] = e->key;
    *keys = array;
    return table->count;
}

void HashTable_Clear(wHashTable* table) {
    for (int64_t b = 0; b < table->bucketCount; ++b) {
        HashTableEntry* entry = table->buckets[b];
        while (entry) {
            HashTableEntry* next = entry->next;
            // The pair callback runs first, while key and value are still intact for it to read.
            if (table->freeFunction) table->freeFunction(table->freeContext, entry->key, entry->value);
            if (table->keyFree) table->keyFree(entry->key);
            if (table->valueFree) table->valueFree(entry->value);
            std::free(entry);
            entry = next;
        }
        table->buckets[b] = nullptr;
    }
    table->count = 0;
    // With the buckets emptied and the count at 0, this only swaps in a 5-bucket array and touches
    // no freed key.
    HashTable_Rehash(table, 5);
}

// Nothing is rehashed at once; the new limits apply from the next insertion or removal.
void HashTable_SetIdealRatio(wHashTable* table, float idealRatio, float lowerThreshold, float upperThreshold) {
    table->idealRatio = idealRatio;
    table->lowerRehashThreshold = lowerThreshold;
    table->upperRehashThreshold = upperThreshold;
}

void HashTable_SetFreeFunction(wHashTable* table, void* context, HASH_TABLE_FREE_FN function) {
    table->freeContext = context;
    table->freeFunction = function;
}

// Hashes the characters of a zero-terminated string, so it needs a keyCompare that compares
// contents too. "a" gives 5381 * 33 + 97 = 177670, which is bucket 6 of 64. Unsigned arithmetic
// lets long strings wrap around, and reading unsigned char keeps bytes above 127 from being
// sign-extended.
uint64_t HashTable_StringHashFunction(void* key) {
    uint64_t hash = 5381;
    for (const unsigned char* p = static_cast<const unsigned char*>(key); *p; ++p) hash = hash * 33 + *p;
    return hash;
}
