// The unit tests run the object's own image unit, so they drive the very
// entry table and application object that the loader gets.
#include "app/dezarazu_image.cc"
