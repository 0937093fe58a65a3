/*
 * Joins the bucket options with the two credentials into the settings for the S3 client, treating
 * an empty credential like an unset one.
 */
#include "drive/app/s3_settings.h"

#include <string>

namespace drive {

s3::S3Config s3Settings(const Options& options, const char* accessKeyId,
                        const char* secretAccessKey) {
    if (!accessKeyId || !*accessKeyId || !secretAccessKey || !*secretAccessKey) {
        throw OptionsError(std::string("--store s3 needs the store's credentials in ") +
                           ACCESS_KEY_VARIABLE + " and " + SECRET_KEY_VARIABLE);
    }
    // The fields are filled by position, so this order must follow the declaration of S3Config.
    return {options.s3Endpoint,
            options.s3Bucket,
            options.s3Region,
            options.s3PathStyle,
            {accessKeyId, secretAccessKey}};
}

}  // namespace drive
