// The library block: what runs once when the library is loaded.
#ifndef OMBALIB_OMBALIB_LIBRARY_INIT_H_
#define OMBALIB_OMBALIB_LIBRARY_INIT_H_

namespace omba {

// InitFiles, then ResetMessageList.
void InitLibrary();

}  // namespace omba

#endif  // OMBALIB_OMBALIB_LIBRARY_INIT_H_
