/*
 * The node chain holds the values, and the array mirrors its order so that a position leads
 * straight to a node. Append normally fills one more slot, while AddHead and RemoveAt shift
 * positions and so refill the whole array, at a cost that grows with the list. Nodes stay where
 * they were allocated until removed; only the array is replaced.
 */
#pragma once

#include <utility>

// Singly linked list with an index array for constant-time GetAt. Callers walk
// long lists (found files, carver heads) by index, so the array is kept with
// 1000 slots of headroom and rebuilt only when the list outgrows it.
// A list of pointers never owns the pointees.
template <typename T>
class BList {
public:
    struct Node {
        Node* next;
        T value;
    };

    static constexpr unsigned kHeadroom = 1000;

    BList() = default;
    BList(const BList&) = delete;
    BList& operator=(const BList&) = delete;
    ~BList() { Clear(); }

    void Append(const T& value)
    {
        Node* node = new Node{nullptr, value};
        if (tail)
            tail->next = node;
        else
            head = node;
        tail = node;
        const unsigned oldCount = count++;
        if (index && count < capacity) {
            index[oldCount] = node;
            return;
        }
        if (!indexed)
            return;
        // The first Append allocates 1001 slots for count 1. The 1001st still fits and only
        // refills the array; the 1002nd replaces it with 2002 slots.
        if (capacity < count || !index) {
            delete[] index;
            capacity = count + kHeadroom;
            index = new Node*[capacity];
        }
        rebuildIndex();
    }

    void AddHead(const T& value)
    {
        Node* node = new Node{head, value};
        head = node;
        if (!tail)
            tail = node;
        ++count;
        reindexAfterChange();
    }

    // Nothing is checked here: i must be below count and the index must be built.
    T& GetAt(unsigned i) { return index[i]->value; }
    const T& GetAt(unsigned i) const { return index[i]->value; }

    void RemoveAt(unsigned i)
    {
        if (i >= count)
            return;
        Node* victim;
        if (i == 0) {
            victim = head;
            head = head->next;
        } else {
            // Stops at the node before the victim, since a single link cannot be followed
            // backwards.
            Node* before = head;
            for (unsigned k = 0; k + 1 < i; ++k)
                before = before->next;
            victim = before->next;
            before->next = victim->next;
        }
        delete victim;
        --count;
        // An emptied list gives its array back, so the next Append allocates afresh.
        if (count == 0) {
            delete[] index;
            index = nullptr;
            capacity = 0;
            head = tail = nullptr;
            return;
        }
        reindexAfterChange();
    }

    void Clear()
    {
        Node* node = head;
        while (node) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        head = tail = nullptr;
        count = 0;
        if (indexed) {
            delete[] index;
            index = nullptr;
            capacity = 0;
        }
    }

    Node* head = nullptr;
    Node* tail = nullptr;
    unsigned count = 0;
    unsigned capacity = 0;
    Node** index = nullptr;
    bool indexed = true;

private:
    void reindexAfterChange()
    {
        if (!indexed)
            return;
        if (!index || capacity < count) {
            delete[] index;
            capacity = count + kHeadroom;
            index = new Node*[capacity];
        }
        rebuildIndex();
    }

    void rebuildIndex()
    {
        unsigned i = 0;
        for (Node* node = head; node; node = node->next)
            index[i++] = node;
        // RemoveAt leaves tail alone while nodes remain; when the last node goes, this moves tail
        // to the new last one.
        tail = count ? index[count - 1] : nullptr;
    }
};
