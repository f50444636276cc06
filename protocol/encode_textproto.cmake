# Encodes a protobuf text-format file into the binary wire format with
# protoc --encode, for the build's custom command.
#   -DPROTOC=<protoc> -DPROTO_DIR=<import root> -DPROTO_FILES=<a|b|...>
#   -DMESSAGE=<full message name> -DINPUT=<.textproto> -DOUTPUT=<binary>
# The output appears only when protoc succeeded, so a broken sample never
# leaves a half-written body behind.
cmake_minimum_required(VERSION 3.24)
foreach(var PROTOC PROTO_DIR PROTO_FILES MESSAGE INPUT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "encode_textproto: ${var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" files "${PROTO_FILES}")

execute_process(
  COMMAND "${PROTOC}" "--encode=${MESSAGE}" -I "${PROTO_DIR}" ${files}
  WORKING_DIRECTORY "${PROTO_DIR}"
  INPUT_FILE "${INPUT}"
  OUTPUT_FILE "${OUTPUT}.part"
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "encode_textproto: ${INPUT} is not a valid ${MESSAGE}:\n${errors}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
