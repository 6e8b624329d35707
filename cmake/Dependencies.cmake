# Every library comes from the distribution; scripts/install-deps.sh installs them.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(tl-expected REQUIRED)
pkg_check_modules(PROTOBUF REQUIRED IMPORTED_TARGET protobuf)
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LDNS REQUIRED IMPORTED_TARGET ldns)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_program(PROTOC protoc REQUIRED)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

# Asio and Beast are compiled once, in zerran-asio, instead of in every unit that includes them.
# Libraries that only include them (the launcher) take zerran-asio-headers; a program links the
# objects of zerran-asio once, directly or through the engine.
add_library(zerran-asio-headers INTERFACE)
target_compile_definitions(zerran-asio-headers INTERFACE BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(zerran-asio-headers INTERFACE Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
add_library(zerran-asio OBJECT ${PROJECT_SOURCE_DIR}/zerran-core/common/asio/asio_impl.cpp)
set_target_properties(zerran-asio PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(zerran-asio PUBLIC zerran-asio-headers)

# The desktop program's Linux platform layer and store.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
find_package(leveldb REQUIRED)
