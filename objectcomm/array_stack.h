// A stack of fixed capacity, the free list of the region pool.
#ifndef OBJECTCOMM_ARRAY_STACK_H_
#define OBJECTCOMM_ARRAY_STACK_H_

#include <cstdint>
#include <new>
#include <ostream>

#include "platform/std_streams.h"

template <typename T>
class ArrayStack {
 public:
  // Room for n elements. When the array cannot be had (or n is negative) a
  // diagnostic is printed and the stack is left with no array and no room,
  // so that a Push can never write through the missing array.
  explicit ArrayStack(int n) {
    if (n >= 0) data = new (std::nothrow) T[static_cast<uint32_t>(n)]();
    if (data == nullptr) {
      std::ostream& out = VIZEZ::StdOut();
      out << "Error ! ArrayStack::ArrayStack( int n )" << std::endl;
      out << "\tCannot allocate memory" << std::endl;
      return;
    }
    capacity = static_cast<uint32_t>(n);
  }
  ~ArrayStack() { delete[] data; }
  ArrayStack(const ArrayStack&) = delete;
  ArrayStack& operator=(const ArrayStack&) = delete;

  // On a full stack: a diagnostic, and v is dropped.
  void Push(const T& v) {
    if (count >= capacity) {
      std::ostream& out = VIZEZ::StdOut();
      out << "Error ! ArrayStack<T>::Push()" << std::endl;
      out << "\tCannot push any more data" << std::endl;
      return;
    }
    data[count++] = v;
  }

  // On an empty stack: a diagnostic and a null value.
  T Pop() {
    if (count == 0) {
      std::ostream& out = VIZEZ::StdOut();
      out << "Error ! ArrayStack<T>::Pop()" << std::endl;
      out << "\tNo data to pop out" << std::endl;
      return T{};
    }
    return data[--count];
  }

  uint32_t Count() const { return count; }
  uint32_t Capacity() const { return capacity; }
  bool HasArray() const { return data != nullptr; }

 private:
  uint32_t count = 0;
  uint32_t capacity = 0;
  T* data = nullptr;  // data[count - 1] is the top
};

#endif  // OBJECTCOMM_ARRAY_STACK_H_
