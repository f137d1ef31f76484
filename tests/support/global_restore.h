#pragma once
// Sets a global for the length of a scope and puts the old value back when
// the scope ends, however it ends: a failed assertion returns early, and must
// not leave the global pointing at a test's dead local.
//
//   Song song{};
//   GlobalRestore<Song*> hold(g_song, &song);

template <typename T>
class GlobalRestore {
 public:
  GlobalRestore(T& global, T value) : global_(global), saved_(global) { global_ = value; }
  ~GlobalRestore() { global_ = saved_; }
  GlobalRestore(const GlobalRestore&) = delete;
  GlobalRestore& operator=(const GlobalRestore&) = delete;

 private:
  T& global_;
  T saved_;
};
