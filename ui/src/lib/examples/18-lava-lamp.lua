-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.2,"max":3,"step":0.1}},"automatable":true}]
-- Slowly morphing colour blobs

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1

function render()
  local n = max(1, led_count)
  local t = time * param_speed
  for i = 0, led_count - 1 do
    local x = i / n
    local field = 0
    for k = 1, 3 do
      local centre = 0.5 + 0.4 * sin(t * 0.3 * k + k * 2)
      local d = (x - centre) / 0.12
      field = field + math.exp(-d * d)
    end
    local hue = fmod(t * 10 + field * 120, 360)
    set_led_hsv(i, hue, 1, clamp(0.2 + field, 0, 1))
  end
end
