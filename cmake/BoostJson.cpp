// Boost.JSON's own sources, built once here: it is used header-only.
#include <boost/json/src.hpp>
