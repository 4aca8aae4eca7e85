-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.3,"max":3,"step":0.1}},"automatable":true},{"id":"tail","name":"Tail Length","param_type":{"type":"Float","config":{"default":0.3,"min":0.05,"max":0.8,"step":0.01}},"automatable":true}]
-- A falling meteor with a fading tail

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_tail = param_tail or 0.3

function render()
  local n = max(1, led_count)
  local tail = max(1, param_tail * n)
  local head = fmod(time * param_speed, 1) * (n + tail)
  for i = 0, led_count - 1 do
    -- It falls from the last LED towards the first.
    local behind = head - (led_count - 1 - i)
    if behind >= 0 and behind < tail then
      local fade = 1 - behind / tail
      set_led_hsv(i, 200, 0.4 * (1 - fade), fade * fade)
    else
      set_led_rgb(i, 0, 0, 0)
    end
  end
end
