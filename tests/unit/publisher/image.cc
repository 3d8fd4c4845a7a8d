// The unit tests run the publisher's own image unit, so they drive the very
// entry table and application object that the loader gets.
#include "publisher/publisher_image.cc"
