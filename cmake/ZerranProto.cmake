# zerran_proto_library(<target> PROTOS <files...> [GRPC <files...>])
# Generates C++ from .proto files kept beside their packages into an object library; import paths
# are relative to the repository root, so a file at zerran-core/app/log/config.proto is included
# as "zerran-core/app/log/config.pb.h".
set(ZERRAN_PROTO_OUT ${PROJECT_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${ZERRAN_PROTO_OUT})

function(zerran_proto_library target)
  cmake_parse_arguments(ARG "" "" "PROTOS;GRPC" ${ARGN})
  set(sources)
  foreach(proto IN LISTS ARG_PROTOS ARG_GRPC)
    get_filename_component(abs ${proto} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(outs ${ZERRAN_PROTO_OUT}/${stem}.pb.cc ${ZERRAN_PROTO_OUT}/${stem}.pb.h)
    set(args --cpp_out=${ZERRAN_PROTO_OUT})
    if(proto IN_LIST ARG_GRPC)
      list(APPEND outs ${ZERRAN_PROTO_OUT}/${stem}.grpc.pb.cc ${ZERRAN_PROTO_OUT}/${stem}.grpc.pb.h)
      list(APPEND args --grpc_out=${ZERRAN_PROTO_OUT} --plugin=protoc-gen-grpc=${GRPC_CPP_PLUGIN})
    endif()
    add_custom_command(OUTPUT ${outs}
      COMMAND ${PROTOC} -I ${PROJECT_SOURCE_DIR} ${args} ${rel}
      DEPENDS ${abs} ${PROTOC}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      COMMENT "protoc ${rel}" VERBATIM)
    list(APPEND sources ${outs})
  endforeach()
  add_library(${target} OBJECT ${sources})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC ${ZERRAN_PROTO_OUT})
  target_link_libraries(${target} PUBLIC PkgConfig::PROTOBUF PkgConfig::GRPCPP)
  # Generated code is not ours to keep free of warnings. It is compiled file by file: files of one
  # package declare the same file-local tables, so it cannot be batched. Line tables are all its
  # debug information needs (the message types are described by the units that use them), and
  # full debug information made up a third of its compile time.
  target_compile_options(${target} PRIVATE -w -g1)
endfunction()
