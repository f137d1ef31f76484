// Circular doubly linked lists with a sentinel, shared by songs and voices.
#include "player/song.h"

ListLink* list_insert_before(ListLink* node, ListLink* anchor) {
  node->next = anchor;
  node->prev = anchor->prev;
  anchor->prev = node;
  node->prev->next = node;
  return node;
}

ListLink* list_unlink(ListLink* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->next = node;
  node->prev = node;
  return node;
}
