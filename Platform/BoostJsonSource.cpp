// Boost.JSON's definitions, compiled into the program once (its headers declare them; see Platform/Json.h).
#include <boost/json/src.hpp>
